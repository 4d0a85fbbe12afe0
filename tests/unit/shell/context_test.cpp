/*
 * Tests building the application context from outside and from inside. The first test starts the
 * built app as a child process with a variable that forces a failure, then reads its exit code and
 * error output; what it expects depends on whether the test hooks are compiled in. The second
 * builds the context within the test process and compares the resulting configuration with fixed
 * values.
 */
#include "shell/context.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/fs.hpp"
#include "core/test_hooks.hpp"
#include "support/test_app.hpp"

namespace brimo::shell {
namespace {

// The built executable beside the test binary's folder (build/tests/.. -> build/brimo-showboard).
std::filesystem::path app_binary() {
  // Going through the running binary's own path makes the result independent of the working
  // directory.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "brimo-showboard";
}

struct ChildResult {
  // Stays -1 if the child could not be started or was ended by a signal, so neither passes for a
  // real exit code.
  int exit_code = -1;
  std::string err;
};

// Runs the app with its own environment; posix_spawn, since this test process has other threads.
ChildResult run_app_with(const std::vector<std::pair<std::string, std::string>>& env) {
  test::TempDir dir;
  auto err_file = dir.path() / "stderr.txt";
  std::vector<std::string> vars = {"HOME=" + dir.path().string(), "PATH=/usr/bin:/bin"};
  for (const auto& [k, v] : env) vars.push_back(k + "=" + v);  // no DISPLAY: the failure comes first
  // These pointers borrow the strings' buffers, so `vars` must be complete by now: a later
  // `push_back` could move the strings and leave the pointers dangling.
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  // `posix_spawn` finds the end of the environment by this null pointer.
  envp.push_back(nullptr);
  std::string bin = app_binary().string();
  char* argv[] = {bin.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  ChildResult r;
  int rc = posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return r;
  int status = 0;
  // The error file is read only after the child has ended, when its output is complete.
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  r.err = fs::read_file(err_file).value_or("");
  return r;
}

TEST(ContextThread, AFailedContextExits101WithOneLineOnStandardError) {
  ASSERT_TRUE(std::filesystem::exists(app_binary())) << app_binary();
  auto r = run_app_with({{kForceContextFailureEnv, "1"}});
  if (!test_hooks::kEnabled) {
    // Without the test hooks the variable means nothing: the app builds its context and only then
    // stops, for want of a display.
    EXPECT_EQ(r.err.find("application context failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("display"), std::string::npos) << r.err;
    return;
  }
  EXPECT_EQ(r.exit_code, 101);
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("application context failed"), std::string::npos) << r.err;
}

TEST(ContextThread, BuildsTheContextOnItsOwnThread) {
  AssetDescription assets{&embedded_asset_table()};
  auto ctx = build_context_on_thread(assets);
  ASSERT_TRUE(ctx) << ctx.error();
  // Fatal, as the next line takes the first window by index.
  ASSERT_EQ(ctx->config.windows.size(), 1u);
  const WindowConfig& main = ctx->config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Brimo Live");
  EXPECT_EQ(std::pair(main.width, main.height), std::pair(1000, 700));
  EXPECT_EQ(std::pair(main.min_width, main.min_height), std::pair(820, 560));
  EXPECT_TRUE(main.center);
  EXPECT_FALSE(main.visible);
  EXPECT_EQ(ctx->config.policy, configured_policy());
  // The placeholders in double braces must still be unfilled at this stage.
  EXPECT_EQ(ctx->config.components["updater"]["endpoints"][0],
            std::string(BRIMO_BUILTIN_CONTENT_ORIGIN) + "/api/app/update/{{target}}/{{arch}}/{{current_version}}");
  EXPECT_EQ(std::tuple(ctx->package.major, ctx->package.minor, ctx->package.patch), std::tuple(0, 2, 44));
}

}  // namespace
}  // namespace brimo::shell
