// The GIF effects that key presses start, for real against the live stand-in: detached requests, at
// most 16 waiting at once, and one "[gif] effect failed: " line for each that fails.
#include <gtest/gtest.h>

#include <cstdlib>

#include "actions/actions_commands.hpp"
#include "core/ui_message.hpp"
#include "session/server_config.hpp"
#include "support/stand_in.hpp"
#include "support/stderr_lines.hpp"

namespace brimo {
namespace {

using namespace std::chrono_literals;

constexpr const char* kGifPath = "/api/uploads/gif-effect";
constexpr const char* kFailed = "[gif] effect failed: ";
constexpr std::size_t kMaxWaiting = 16;

class GifEffect : public ::testing::Test {
 protected:
  void SetUp() override {
    live = std::make_unique<test::StandIn>("live");
    setenv("BRIMO_LIVE_SERVER_URL", live->origin().c_str(), 1);
    auto cfg = current_server_config();
    ASSERT_TRUE(cfg) << cfg.error();
    // the service configuration is read once per process; these tests run one per process under ctest
    if (cfg->live_http_base != live->origin()) GTEST_SKIP() << "service configuration was read before this test";
    err = std::make_unique<test::StderrLines>();
  }
  void TearDown() override { err.reset(); }

  // The code of the ui-message after the prefix of a failure line.
  static std::string code_in(const std::string& line) {
    auto rec = parse_ui_message_text(std::string_view(line).substr(std::string_view(kFailed).size()));
    return rec ? (*rec)["code"].get<std::string>() : "<not a ui-message: " + line + ">";
  }
  bool wait_requests(std::size_t n) {
    for (auto give_up = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < give_up;
         std::this_thread::sleep_for(20ms))
      if (live->requests_to(kGifPath).size() >= n) return true;
    return false;
  }

  std::unique_ptr<test::StandIn> live;
  std::unique_ptr<test::StderrLines> err;
};

TEST_F(GifEffect, TheRequestAndOneLinePerFailure) {
  live->next(json::array({{{"path", kGifPath}, {"status", 204}}, {{"path", kGifPath}, {"status", 500}}}));
  spawn_gif_effect("tok-a", "g-ok", 1000, 2);
  ASSERT_TRUE(wait_requests(1));
  spawn_gif_effect("tok-a", "g-refused", 50, 0);
  ASSERT_TRUE(err->wait_count(kFailed, 1));

  auto sent = live->requests_to(kGifPath);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["method"], "POST");
  EXPECT_EQ(sent[0]["body"], R"({"durationMs":1000,"imageId":"g-ok","sourceSlot":2})");
  EXPECT_EQ(sent[0]["headers"]["authorization"], "Bearer tok-a");
  EXPECT_EQ(sent[1]["body"], R"({"durationMs":100,"imageId":"g-refused","sourceSlot":1})");

  auto failed = err->lines_with(kFailed);
  ASSERT_EQ(failed.size(), 1u) << "a shown effect writes nothing";
  EXPECT_EQ(code_in(failed[0]), "rust.gif.testRejected");
  EXPECT_EQ(err->lines_with("Bearer").size(), 0u);

  live->stop();
  spawn_gif_effect("tok-a", "g-gone", 1000, 1);
  ASSERT_TRUE(err->wait_count(kFailed, 2));
  EXPECT_EQ(code_in(err->lines_with(kFailed)[1]), "rust.gif.serverUnavailable");
}

TEST_F(GifEffect, SixteenWaitAtOnceAndTheNextFailsAtOnce) {
  // The first sixteen are answered late (and refused, so that each end shows as a line); later ones at once.
  live->next(json::array({{{"path", kGifPath}, {"status", 503}, {"delay", 1500}, {"times", kMaxWaiting}},
                          {{"path", kGifPath}, {"status", 204}, {"times", "always"}}}));
  for (std::size_t i = 0; i < kMaxWaiting; ++i) spawn_gif_effect("tok", "g" + std::to_string(i), 1000, 1);
  // none of them can have ended yet: each waits 1.5 s for its answer
  spawn_gif_effect("tok", "g-over", 1000, 1);
  const std::string over = std::string(kFailed) + "too many GIF effect requests are waiting";
  ASSERT_TRUE(err->wait_count(over, 1, 5s));
  ASSERT_TRUE(wait_requests(kMaxWaiting));

  ASSERT_TRUE(err->wait_count(kFailed, kMaxWaiting + 1));
  for (const auto& line : err->lines_with(kFailed))
    if (line != over) {
      EXPECT_EQ(code_in(line), "rust.gif.testRejected");
    }
  // their places are free again
  spawn_gif_effect("tok", "g-after", 1000, 1);
  ASSERT_TRUE(wait_requests(kMaxWaiting + 1));
  EXPECT_EQ(live->requests_to(kGifPath).back()["body"], R"({"durationMs":1000,"imageId":"g-after","sourceSlot":1})");
  EXPECT_EQ(live->requests_to(kGifPath).size(), kMaxWaiting + 1) << "the one over the limit was never sent";
  EXPECT_EQ(err->lines_with(over).size(), 1u);
}

}  // namespace
}  // namespace brimo
