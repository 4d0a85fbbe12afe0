// The refresh token in the desktop's Secret Service: gnome-keyring on a D-Bus session this test starts
// for itself (the test binary runs again inside it), with a fresh home.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "app/command_table.hpp"
#include "core/fs.hpp"
#include "session/secret_store.hpp"
#include "session/session.hpp"
#include "support/stand_in.hpp"
#include "support/test_app.hpp"

namespace brimo {
namespace {

using namespace std::chrono_literals;

constexpr const char* kInner = "BRIMO_TEST_INSIDE_KEYRING_SESSION";

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

TEST(SecretService, TokenLivesInTheKeyringAndLeavesTheFile) {
  if (std::getenv(kInner)) GTEST_SKIP() << "the outer run starts the keyring session";
  test::TempDir home;
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  const std::string script = "echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec " +
                             shell_quote(self) + " --gtest_filter='SecretServiceInside.*'";
  const std::string cmd = "env HOME=" + shell_quote(home.path().string()) + " XDG_DATA_HOME=" +
                          shell_quote((home.path() / "data").string()) + " XDG_RUNTIME_DIR=" +
                          shell_quote(home.path().string()) + " " + kInner +
                          "=1 timeout 240 dbus-run-session -- sh -c " + shell_quote(script);
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the run inside the keyring session failed (its output is above)";
}

TEST(SecretServiceInside, TokenLivesInTheKeyringAndLeavesTheFile) {
  if (!std::getenv(kInner)) GTEST_SKIP() << "runs only inside the keyring session";
  ASSERT_TRUE(secret_store::available()) << "no unlocked Secret Service on the test's session bus";

  test::TempDir dir;
  test::StandIn auth("auth");
  ::setenv("BRIMO_SITE_API_URL", auth.origin().c_str(), 1);
  test::FakeApp app(dir.path());
  auto state = std::make_shared<AuthState>();
  app.states().manage(state);
  auto invoke = [&](const std::string& name) {
    auto a = test::invoke_and_wait(commands::command_table(), app, name, json::object(), 60s);
    EXPECT_TRUE(a.result && a.result->has_value()) << name;
    return a;
  };
  const auto file = dir.path() / "brimo-auth.json";
  const std::string scope = dir.path().string();

  // A token left in the file by a run without a Secret Service moves to it at the next save.
  auto issued = auth.control("issue", json::object());
  json old_file = {{"refresh_token", issued["refreshToken"]}, {"other", true}};
  ASSERT_TRUE(fs::write_atomic(file, old_file.dump()));
  invoke("auth_boot");
  std::string current;
  {
    std::lock_guard lock(state->mutex);
    ASSERT_TRUE(state->session);
    current = state->session->refresh_token;
  }
  auto in_file = json::parse(fs::read_file(file).value());
  EXPECT_FALSE(in_file.contains("refresh_token"));
  EXPECT_EQ(in_file["other"], true);
  auto kept = secret_store::load("refresh_token", scope);
  ASSERT_TRUE(kept && *kept);
  EXPECT_TRUE(**kept == current);

  // The next start restores from the keyring alone.
  {
    std::lock_guard lock(state->mutex);
    state->session.reset();
  }
  invoke("auth_boot");
  {
    std::lock_guard lock(state->mutex);
    EXPECT_TRUE(state->session.has_value());
  }
  EXPECT_FALSE(json::parse(fs::read_file(file).value()).contains("refresh_token"));

  // Signing out removes it from the keyring.
  invoke("auth_logout");
  auto after = secret_store::load("refresh_token", scope);
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->has_value());
}

}  // namespace
}  // namespace brimo
