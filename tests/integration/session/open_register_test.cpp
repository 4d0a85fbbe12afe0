// Opening the registration page: the site origin reaches the desktop's web-address handler as one
// argument. A stand-in handler registered in a private XDG tree writes what it received.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "app/command_table.hpp"
#include "core/fs.hpp"
#include "session/session.hpp"
#include "support/test_app.hpp"

namespace brimo {
namespace {

using namespace std::chrono_literals;

// The environment is prepared in full before the app exists and the command runs, because the
// handler lookup and the site address both depend on it. The result is then read from the file
// that the handler writes.
TEST(OpenRegister, HandsTheSiteOriginToTheDesktopHandler) {
  test::TempDir dir;
  const auto data = dir.path() / "data";
  const auto config = dir.path() / "config";
  const auto received = dir.path() / "received.txt";
  std::filesystem::create_directories(data / "applications");
  std::filesystem::create_directories(config);
  const auto handler = dir.path() / "handler.sh";
  // The script writes its argument count, a bar and the first argument. An address split at the
  // blank would give a count of 2 instead of 1. Mode 0755 is needed for the script to be started.
  ASSERT_TRUE(fs::write_atomic(handler, "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + received.string() + "'\n",
                               fs::WriteOptions{.mode = 0755}));
  // The %u in Exec is replaced by the single address. The entry declares both web schemes, and
  // mimeapps.list below makes it the default for each.
  ASSERT_TRUE(fs::write_atomic(data / "applications" / "brimo-test-browser.desktop",
                               "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" + handler.string() +
                                   " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n"));
  ASSERT_TRUE(fs::write_atomic(config / "mimeapps.list",
                               "[Default Applications]\nx-scheme-handler/http=brimo-test-browser.desktop\n"
                               "x-scheme-handler/https=brimo-test-browser.desktop\n"));
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("XDG_DATA_DIRS", data.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", config.c_str(), 1);
  // Blanks and shell characters stay inside the one argument.
  ::setenv("BRIMO_SITE_API_URL", "  https://brimo.example/sign up;$(echo x)///  ", 1);

  test::FakeApp app(dir.path() / "appdata");
  auto a = test::invoke_and_wait(commands::command_table(), app, "auth_open_register", json::object(), 60s);
  ASSERT_TRUE(a.result);
  ASSERT_TRUE(*a.result) << a.result->error();
  EXPECT_TRUE((*a.result)->is_null());
  // The command answers without waiting for the handler to finish, so the test polls for its file:
  // 300 waits of 50 ms, at most about 15 seconds.
  for (int i = 0; i < 300 && !std::filesystem::exists(received); ++i) std::this_thread::sleep_for(50ms);
  auto got = fs::read_file(received);
  ASSERT_TRUE(got) << "the handler was not started";
  // The blanks around the configured address and its three closing slashes are gone, while the
  // inner blank and "$(echo x)" arrive unexpanded.
  EXPECT_EQ(*got, "1|https://brimo.example/sign up;$(echo x)");
}

}  // namespace
}  // namespace brimo
