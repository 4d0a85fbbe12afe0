// The GTK file dialogs on a private X server, driven by xdotool as a user would: type a path, press
// Enter or Escape. The dialog runs on the GTK thread while the waiting task keeps its own thread.
#include "platform/gtk_dialogs.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/fs.hpp"
#include "core/main_thread.hpp"
#include "core/runtime.hpp"
#include "platform/gtk_app_post.hpp"
#include "support/test_app.hpp"
#include "support/xvfb.hpp"

namespace brimo {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Pairs the dialog's result with the thread on which the waiting coroutine went on, so that a test
// can tell it from the GTK thread.
struct Answer {
  shell::FileDialogResult result;
  std::thread::id resumed_on;
};

class GtkDialogs : public ::testing::Test {
 protected:
  static std::filesystem::path tmp_root() { return std::filesystem::temp_directory_path(); }
  // The X server and the GTK thread are shared by the whole suite. The environment is set before
  // the thread starts because GTK reads it while initializing.
  static void SetUpTestSuite() {
    xvfb_ = new test::XvfbServer();
    if (!xvfb_->ok()) return;
    ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
    // No session bus: GIO would otherwise autolaunch one in this process group, which signals the
    // whole group when the private X server goes away.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (tmp_root() / "no-bus").string()).c_str(), 1);
    ::setenv("GIO_USE_VFS", "local", 1);
    std::promise<bool> started;
    // GTK is initialized on the same thread that runs its loop. The promise makes the suite wait
    // for the outcome, and the thread is marked as main before it reports success, so no test can
    // post work ahead of that.
    gtk_thread_ = std::thread([&started] {
      if (!gtk_init_check(nullptr, nullptr)) {
        started.set_value(false);
        return;
      }
      main_thread::mark_current_as_main();
      started.set_value(true);
      gtk_main();
    });
    gtk_ok_ = started.get_future().get();
    // From here on, work posted through main_thread runs in the GTK loop.
    if (gtk_ok_) main_thread::set_poster([](std::function<void()> fn) { platform::post_to_main(std::move(fn)); });
    gtk_id_ = gtk_thread_.get_id();
  }
  // The order matters: the poster is removed first, the quit request goes straight to the GTK
  // loop, and the thread is joined before the X server it uses is deleted. When GTK failed to
  // start, its thread has already returned but still needs joining.
  static void TearDownTestSuite() {
    if (gtk_ok_) {
      main_thread::set_poster(nullptr);
      platform::post_to_main([] { gtk_main_quit(); });
    }
    if (gtk_thread_.joinable()) gtk_thread_.join();
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override {
    // Suite setup returns early without a server, so the failure is reported here, for each test,
    // with the server's own message.
    ASSERT_TRUE(xvfb_->ok()) << xvfb_->error();
    ASSERT_TRUE(gtk_ok_) << "GTK could not open the private display";
  }

  // Runs the dialog call as a coroutine on the runtime's executor and returns at once, leaving the
  // test thread free to type. The captures are copies because the coroutine outlives this call;
  // mutable lets the request be moved out of its copy.
  std::future<Answer> show(bool save, shell::FileDialogRequest request) {
    auto dialogs = dialogs_;
    return asio::co_spawn(
        runtime::executor(),
        [dialogs, save, request]() mutable -> runtime::awaitable<Answer> {
          shell::FileDialogResult r;
          if (save)
            r = co_await dialogs->save_file(std::move(request));
          else
            r = co_await dialogs->open_file(std::move(request));
          Answer a{std::move(r), std::this_thread::get_id()};
          co_return a;
        },
        asio::use_future);
  }

  // Waits for the dialog with this title and gives it the keyboard focus.
  void focus(const std::string& title) {
    // The search waits until a visible window matches the whole title, and %1 is the first match.
    // The title is used as a regular expression, so special characters in it would need escaping.
    // The extra second gives the dialog time to settle before keys arrive.
    ASSERT_EQ(xvfb_->run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$", "windowfocus",
                          "--sync", "%1", "sleep", "1"}),
              0);
  }
  void keys(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ASSERT_EQ(xvfb_->run(args), 0);
  }
  static Answer wait(std::future<Answer>& f) {
    // After a timeout it returns an error instead of calling get(), which would block for good.
    // The test then stops at its check of the result.
    if (f.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the dialog never answered";
      return {std::unexpected(std::string("no answer")), {}};
    }
    return f.get();
  }

  test::TempDir tmp;
  std::shared_ptr<shell::FileDialogs> dialogs_ = platform::gtk_file_dialogs();
  static inline test::XvfbServer* xvfb_ = nullptr;
  static inline std::thread gtk_thread_;
  static inline std::thread::id gtk_id_;
  static inline bool gtk_ok_ = false;
};

TEST_F(GtkDialogs, SaveAnswersTheTypedPathWithTheFileTypesExtension) {
  auto f = show(true, {"Export profile configuration", "Brimo profile configuration", "json", "brimo-perfil-p.json"});
  focus("Export profile configuration");
  // The main loop goes on while the dialog is open.
  std::promise<void> ran;
  ASSERT_TRUE(main_thread::post([&] { ran.set_value(); }));
  EXPECT_EQ(ran.get_future().wait_for(20s), std::future_status::ready);
  // Ctrl+A selects the suggested name so that typing replaces it. The typed path has no extension,
  // and the answer must gain ".json" from the requested file type.
  keys({"key", "ctrl+a", "type", "--delay", "30", (tmp.path() / "mine").string()});
  keys({"key", "Return"});
  auto a = wait(f);
  ASSERT_TRUE(a.result) << a.result.error();
  // Two layers are unwrapped: the outer one holds an error or a result, the inner one a path or no
  // choice.
  ASSERT_TRUE(*a.result);
  EXPECT_EQ(**a.result, tmp.path() / "mine.json");
  EXPECT_NE(a.resumed_on, gtk_id_);
}

TEST_F(GtkDialogs, OpenAnswersTheChosenFileAndNothingWhenClosed) {
  auto file = tmp.path() / "brimo-perfil-src.json";
  ASSERT_TRUE(fs::write_atomic(file, "{}"));
  auto f = show(false, {"Import profile configuration", "Brimo profile configuration", "json", ""});
  focus("Import profile configuration");
  // Ctrl+L opens the chooser's field for typing a path; the pauses let it appear and take in the
  // text before Return.
  keys({"key", "ctrl+l", "sleep", "1", "type", "--delay", "30", file.string()});
  keys({"sleep", "0.3", "key", "Return"});
  auto a = wait(f);
  ASSERT_TRUE(a.result) << a.result.error();
  ASSERT_TRUE(*a.result);
  EXPECT_EQ(**a.result, file);

  auto closed = show(false, {"Import profile configuration", "Brimo profile configuration", "json", ""});
  focus("Import profile configuration");
  keys({"key", "Escape"});
  auto c = wait(closed);
  ASSERT_TRUE(c.result) << c.result.error();
  // Closing with Escape is a successful result with no path in it, not an error.
  EXPECT_FALSE(*c.result);
}

}  // namespace
}  // namespace brimo
