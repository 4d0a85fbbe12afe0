#include "media/upload_state.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "support/test_app.hpp"

namespace brimo::media {
namespace {

struct Seen {
  std::vector<json> events;
  FileBody::Emit emit() {
    return [this](const json& p) { events.push_back(p); };
  }
};

class UploadProgressCount : public ::testing::Test {
 protected:
  int file_of(std::size_t size) {
    auto p = dir.path() / ("f" + std::to_string(++files));
    test::put(p, std::string(size, 'x'));
    return ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  }
  // Sends the whole body through a reader of `buffer` bytes; the events as "percent/sentBytes".
  std::vector<std::string> run(std::size_t size, std::uint64_t total, std::size_t buffer) {
    Seen seen;
    auto body = start_upload_progress(state, seen.emit(), file_of(size), "clip.mp4", total);
    std::vector<char> buf(buffer);
    while (true) {
      auto n = body->read(buf);
      EXPECT_TRUE(n);
      if (!n || *n == 0) break;
    }
    std::vector<std::string> out;
    for (const auto& e : seen.events) {
      EXPECT_EQ(e["filename"], "clip.mp4");
      EXPECT_EQ(e["totalBytes"], total);
      out.push_back(std::to_string(e["percent"].get<int>()) + "/" +
                    std::to_string(e["sentBytes"].get<std::uint64_t>()));
    }
    return out;
  }
  test::TempDir dir;
  int files = 0;
  UploadState state;
};

using Events = std::vector<std::string>;

TEST_F(UploadProgressCount, AnnouncesTheStartTheFirstPieceAndEachWholePercent) {
  // Whatever the reader's buffer, the count goes in 4096-byte pieces.
  for (std::size_t buffer : {4096u, 65524u, 65536u}) {
    SCOPED_TRACE(buffer);
    EXPECT_EQ(run(10000, 10000, buffer), (Events{"0/0", "40/4096", "81/8192", "100/10000"}));
  }
  EXPECT_EQ(run(0, 0, 65536), (Events{"0/0"})) << "an empty file";
  EXPECT_EQ(run(10000, 0, 65536), (Events{"0/0", "0/4096"})) << "size unknown: the first piece only";
  EXPECT_EQ(run(10000, 5000, 65536), (Events{"0/0", "81/4096", "100/8192"})) << "a file that grew";
  auto big = run(1000000, 1000000, 65536);
  EXPECT_EQ(big[1], "0/4096") << "the first piece is announced even at 0 %";
  EXPECT_EQ(big.size(), 102u);
  EXPECT_EQ(big.back(), "100/1000000");
}

TEST_F(UploadProgressCount, ACancelReplacesEveryLaterPiece) {
  Seen seen;
  auto body = start_upload_progress(state, seen.emit(), file_of(100000), "c.mp4", 100000);
  std::vector<char> buf(4096);
  ASSERT_EQ(body->read(buf), 4096u);
  cancel_upload(state);
  EXPECT_FALSE(body->read(buf));
  EXPECT_FALSE(body->read(buf));
  EXPECT_EQ(body->failure(), "upload_cancelled");
  EXPECT_EQ(seen.events.size(), 2u) << "nothing announced after the cancel";
}

TEST_F(UploadProgressCount, StartClearsAnEarlierCancelAndEndClearsEverything) {
  cancel_upload(state);  // no upload running: only the flag
  Seen seen;
  auto body = start_upload_progress(state, seen.emit(), file_of(10), "c.mp4", 10);
  EXPECT_FALSE(state.cancel_requested.load());
  auto stop = std::make_shared<UploadStop>();
  int woken = 0;
  stop->wake = [&] { ++woken; };
  register_running(state, stop);
  ASSERT_TRUE(current_progress(state));

  cancel_upload(state);
  EXPECT_TRUE(stop->flag->load());
  EXPECT_EQ(woken, 1);
  cancel_upload(state);
  EXPECT_EQ(woken, 1) << "the stop is taken out by the first cancel";

  end_upload_progress(state, seen.emit());
  EXPECT_FALSE(state.cancel_requested.load());
  EXPECT_FALSE(current_progress(state));
  EXPECT_TRUE(seen.events.back().is_null());
}

TEST(UploadProgressRecord, KeysInTheirOrder) {
  EXPECT_EQ(write_progress({"a.mp4", 40, 4096, 10000}).dump(),
            R"({"filename":"a.mp4","percent":40,"sentBytes":4096,"totalBytes":10000})");
}

}  // namespace
}  // namespace brimo::media
