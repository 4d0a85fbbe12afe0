#include "shell/context.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/fs.hpp"
#include "support/test_app.hpp"

namespace brimo::shell {
namespace {

// The built executable beside the test binary's folder (build/tests/.. -> build/brimo-showboard).
std::filesystem::path app_binary() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "brimo-showboard";
}

struct ChildResult {
  int exit_code = -1;
  std::string err;
};

ChildResult run_app_with(const std::vector<std::pair<std::string, std::string>>& env) {
  test::TempDir dir;
  auto err_file = dir.path() / "stderr.txt";
  pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("HOME", dir.path().c_str(), 1);
    freopen(err_file.c_str(), "w", stderr);
    freopen("/dev/null", "w", stdout);
    std::string bin = app_binary().string();
    execl(bin.c_str(), bin.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ChildResult r;
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  r.err = fs::read_file(err_file).value_or("");
  return r;
}

TEST(ContextThread, AFailedContextExits101WithOneLineOnStandardError) {
  ASSERT_TRUE(std::filesystem::exists(app_binary())) << app_binary();
  auto r = run_app_with({{kForceContextFailureEnv, "1"}});
  EXPECT_EQ(r.exit_code, 101);
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("application context failed"), std::string::npos) << r.err;
}

TEST(ContextThread, BuildsTheContextOnItsOwnThread) {
  AssetDescription assets{&embedded_asset_table()};
  auto ctx = build_context_on_thread(assets);
  ASSERT_TRUE(ctx) << ctx.error();
  ASSERT_EQ(ctx->config.windows.size(), 1u);
  const WindowConfig& main = ctx->config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Brimo Live");
  EXPECT_EQ(std::pair(main.width, main.height), std::pair(1000, 700));
  EXPECT_EQ(std::pair(main.min_width, main.min_height), std::pair(820, 560));
  EXPECT_TRUE(main.center);
  EXPECT_FALSE(main.visible);
  EXPECT_EQ(ctx->config.policy, configured_policy());
  EXPECT_EQ(ctx->config.components["updater"]["endpoints"][0],
            std::string(BRIMO_BUILTIN_CONTENT_ORIGIN) + "/api/app/update/{{target}}/{{arch}}/{{current_version}}");
  EXPECT_EQ(std::tuple(ctx->package.major, ctx->package.minor, ctx->package.patch), std::tuple(0, 2, 44));
}

TEST(ContextThread, AFailureInsideTheThreadIsReportedNotThrown) {
  setenv(kForceContextFailureEnv, "1", 1);
  auto ctx = build_context_on_thread(AssetDescription{&embedded_asset_table()});
  unsetenv(kForceContextFailureEnv);
  ASSERT_FALSE(ctx);
  EXPECT_NE(ctx.error().find("the generated application context failed during its creation"), std::string::npos);
}

}  // namespace
}  // namespace brimo::shell
