// "video_upload", "upload_cancel" and "upload_in_progress" against the live stand-in: the streamed
// body as the service receives it, the progress events, and every way an upload can end.
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "integration/media/media_fixture.hpp"

namespace brimo::media_test {
namespace {

constexpr const char* kUploads = "/api/uploads";

using VideoUpload = MediaTest;

// "percent/sentBytes" of each progress event, "null" for the end.
std::vector<std::string> shape(const std::vector<json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events)
    out.push_back(e.is_null() ? "null"
                              : std::to_string(e["percent"].get<int>()) + "/" +
                                    std::to_string(e["sentBytes"].get<std::uint64_t>()));
  return out;
}

// Polls every 5 ms, checking once before the first sleep, and answers false when the limit passes.
// The condition runs on the calling thread, so it may use the fixture's helpers directly.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  for (auto give_up = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < give_up;
       std::this_thread::sleep_for(5ms))
    if (done()) return true;
  return false;
}

TEST_F(VideoUpload, StreamsTheFileChunkedAndAnnouncesEachWholePercent) {
  // The name holds a space, a two-byte UTF-8 letter and an upper-case extension, so encoding, the
  // event's filename and the lowercased extension are all covered by one upload.
  auto file = offer("My Clip \xC3\xBC.MP4", 10000);
  auto o = invoke("video_upload", video_args());
  ASSERT_TRUE(o.ok) << o.raw;

  // The file is read in pieces of 4096 bytes and percentages are cut, not rounded: 4096 of 10000
  // is 40.96 and gives 40, 8192 is 81.92 and gives 81, and the remaining 1808 bytes complete 100.
  // An event at zero comes first and a null last.
  EXPECT_EQ(shape(progress()), (std::vector<std::string>{"0/0", "40/4096", "81/8192", "100/10000", "null"}));
  EXPECT_EQ(progress()[1], json({{"filename", "My Clip \xC3\xBC.MP4"},
                                 {"percent", 40},
                                 {"sentBytes", 4096},
                                 {"totalBytes", 10000}}));

  auto sent = live().requests_to(kUploads);
  ASSERT_EQ(sent.size(), 1u);
  // Unlike the image upload, no "kind" is sent. The letter's two bytes are escaped one by one as
  // %C3%BC.
  EXPECT_EQ(sent[0]["url"], "/api/uploads?filename=My%20Clip%20%C3%BC.MP4");
  EXPECT_EQ(sent[0]["bodySha256"], sha256_hex(file));
  EXPECT_EQ(sent[0]["bodyBytes"], 10000);
  EXPECT_EQ(sent[0]["chunked"], true) << "no announced length";
  const json& h = sent[0]["headers"];
  EXPECT_EQ(h["authorization"], "Bearer tok-M");
  EXPECT_EQ(h["content-type"], "application/octet-stream");
  EXPECT_FALSE(h.contains("content-length"));
  EXPECT_FALSE(h.contains("user-agent"));

  // The service's name and size, the local extension, and null for what an upload has not got.
  EXPECT_EQ(o.text, R"({"id":"up-1","filename":"My Clip ü.MP4","displayName":null,"ext":".mp4",)"
                    R"("sizeBytes":10000,"createdAt":null,"lastUsedAt":null,)"
                    R"("previewUrl":"https://media.example.invalid/up-1",)"
                    R"("thumbnailUrl":"https://media.example.invalid/up-1.jpg"})");

  auto calls = dialogs_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].request.title, "Choose a video");
  EXPECT_EQ(calls[0].request.filter_name, "Videos");
  EXPECT_EQ(calls[0].request.filter_extension, "mp4");
  EXPECT_EQ(calls[0].request.more_extensions, std::vector<std::string>{"webm"});
  // Once the command has answered, the upload must no longer be registered as running.
  EXPECT_EQ(invoke("upload_in_progress").value, json(nullptr));
}

TEST_F(VideoUpload, SignedOutOrNoFileChosenSendsNothingAndEndsWithOneNull) {
  // The progress list is not cleared between calls, so the expected number of nulls grows by one
  // with each attempt. A listener can therefore rely on the null even when an upload ended before
  // it sent a byte.
  sign_out();
  auto o = invoke("video_upload", video_args());
  EXPECT_EQ(o.code, "rust.auth.required");
  EXPECT_TRUE(dialogs_->calls().empty()) << "no dialog without a session";
  EXPECT_EQ(shape(progress()), std::vector<std::string>{"null"});

  sign_in("tok-M");
  o = invoke("video_upload", video_args());  // no answer scripted: the dialog is closed
  EXPECT_EQ(o.raw, "cancelled") << "the plain text, not a ui-message";
  EXPECT_EQ(shape(progress()), (std::vector<std::string>{"null", "null"}));
  EXPECT_TRUE(live().requests_to(kUploads).empty());

  // The chosen path does not exist, which is an error with a code, whereas closing the dialog
  // gives the plain text "cancelled".
  dialogs_->push_answer(std::optional(dir_.path() / "gone.mp4"));
  o = invoke("video_upload", video_args());
  EXPECT_EQ(o.code, "rust.video.openFileFailed");
  // A pipe picked in the dialog would never end: only regular files are sent.
  auto fifo = dir_.path() / "pipe.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  dialogs_->push_answer(std::optional(fifo));
  // Opening a pipe that has no writer can block, so the shorter 10 second wait turns such a hang
  // into a failure soon.
  EXPECT_EQ(invoke("video_upload", video_args(), 10s).code, "rust.video.openFileFailed");
  // An unexpected value stands for a dialog that failed, as opposed to one closed without a
  // choice. Both must end the same way for the caller.
  dialogs_->push_answer(std::unexpected(std::string("no display")));
  EXPECT_EQ(invoke("video_upload", video_args()).raw, "cancelled")
      << "a dialog that cannot show is no choice";
}

TEST_F(VideoUpload, EachAnswerStatusMapsToItsCode) {
  struct Case {
    json answer;
    std::string code;
    std::optional<int> status;
  };
  // 401 and 403 share a code here, while an image upload reports 401 as rejected. The two 413
  // cases differ only in "early" and must give the same result. A 302 counts as a rejection. The
  // last two answer 200, but one lacks previewUrl and the other is cut-off JSON.
  const Case cases[] = {
      {{{"status", 401}}, "rust.video.uploadForbidden", 401},
      {{{"status", 403}, {"body", {{"error", "forbidden"}}}}, "rust.video.uploadForbidden", 403},
      {{{"status", 413}, {"body", {{"message", "quota"}}}}, "rust.video.uploadLimitExceeded", 413},
      {{{"status", 413}, {"body", {{"message", "quota"}}}, {"early", true}},
       "rust.video.uploadLimitExceeded",
       413},
      {{{"status", 500}, {"text", "<html>down</html>"}}, "rust.video.uploadRejected", 500},
      {{{"status", 302}, {"headers", {{"Location", "/elsewhere"}}}}, "rust.video.uploadRejected", 302},
      {{{"status", 200},
        {"body", {{"fileId", "f"}, {"filename", "s"}, {"sizeBytes", 1}, {"thumbnailUrl", "t"}}}},
       "rust.video.uploadResponseInvalid",
       std::nullopt},
      {{{"status", 200}, {"text", "{\"fileId\":"}}, "rust.video.uploadResponseInvalid", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    json a = c.answer;
    a["path"] = kUploads;
    live().next(a);
    offer("clip.webm", 20000);
    auto o = invoke("video_upload", video_args());
    EXPECT_EQ(o.code, c.code) << o.raw;
    if (c.status) {
      EXPECT_EQ(o.params, json({{"status", *c.status}}));
    }
    // Whatever the failure, the last event must be the null, or a progress display would stay
    // open.
    EXPECT_TRUE(progress().back().is_null());
  }
  EXPECT_TRUE(live().requests_to("/elsewhere").empty()) << "a redirect is not followed";
}

TEST_F(VideoUpload, AFailedSendCountsAsTheTimeLimitOnlyFrom45To90Seconds) {
  struct Case {
    std::chrono::milliseconds elapsed;
    std::string code;
    std::optional<int> seconds;
  };
  // The elapsed time is cut to whole seconds before it is compared: 44900 ms counts as 44 and is
  // too early, 90900 ms counts as 90 and still fits, 91000 ms is 91 and too late. Rounding would
  // flip the first and third cases. The same whole number is reported as "seconds".
  const Case cases[] = {
      {44900ms, "rust.video.uploadTransportFailed", std::nullopt},
      {45000ms, "rust.video.uploadTimeLimit", 45},
      {90900ms, "rust.video.uploadTimeLimit", 90},
      {91000ms, "rust.video.uploadTransportFailed", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.elapsed.count());
    // The first reading is the start; every later one is that much later.
    auto t0 = std::chrono::steady_clock::now();
    // The counter is shared and not a local captured by reference, because the clock stays
    // installed after this iteration ends. It is atomic since the upload may read the clock on
    // another thread.
    auto readings = std::make_shared<std::atomic<int>>(0);
    media::set_clock([t0, readings, e = c.elapsed] { return readings->fetch_add(1) == 0 ? t0 : t0 + e; });
    live().next(json({{"path", kUploads}, {"drop", true}}));  // the connection closes without an answer
    offer("clip.mp4", 50000);
    auto o = invoke("video_upload", video_args());
    EXPECT_EQ(o.code, c.code) << o.raw;
    if (c.seconds) {
      EXPECT_EQ(o.params, json({{"seconds", *c.seconds}}));
    }
  }
}

TEST_F(VideoUpload, NoServiceIsUnavailableEvenInsideTheTimeWindow) {
  auto t0 = std::chrono::steady_clock::now();
  auto readings = std::make_shared<std::atomic<int>>(0);
  // 60 seconds lies within the 45 to 90 second window, so a dropped connection would be reported
  // as the time limit. A service that cannot be reached must keep its own code.
  media::set_clock([t0, readings] { return readings->fetch_add(1) == 0 ? t0 : t0 + 60s; });
  ServiceDown down;
  offer("clip.mp4", 1000);
  EXPECT_EQ(invoke("video_upload", video_args()).code, "rust.video.serverUnavailable");
  // The event at zero is sent although no connection is made; no further progress may follow it.
  EXPECT_EQ(shape(progress()), (std::vector<std::string>{"0/0", "null"}));
}

TEST_F(VideoUpload, CancelEndsTheUploadAtOnceAndASecondUploadIsRefusedMeanwhile) {
  // The service stops reading: the upload stays in flight until it is cancelled.
  live().next(json({{"path", kUploads}, {"stall", true}, {"afterBytes", 65536}}));
  // 256 MiB is far more than the 65536 bytes the service takes plus what the connection can
  // buffer, so the upload cannot finish by itself. The file is sparse to keep it quick to make.
  offer("big.mp4", 256u << 20, true);
  // invoke would wait for the answer, so the first upload is started with a future, leaving this
  // thread free to query, compete and cancel.
  auto first = start("video_upload", video_args());
  ASSERT_TRUE(wait_for([&] { return progress().size() >= 2; })) << "the first chunk is announced";

  auto during = invoke("upload_in_progress");
  ASSERT_TRUE(during.ok);
  EXPECT_EQ(during.value["filename"], "big.mp4");
  EXPECT_EQ(during.value["totalBytes"], 256u << 20);

  offer("other.mp4", 10);
  auto second = invoke("video_upload", video_args());
  // Compare the signed-out case, where a refusal does send a null. Here it would tell the listener
  // that the running upload had ended.
  EXPECT_EQ(second.code, "rust.video.uploadInProgress");
  EXPECT_FALSE(progress().back().is_null()) << "the refused upload ends nothing of the running one";

  auto cancel = invoke("upload_cancel");
  EXPECT_TRUE(cancel.ok);
  EXPECT_EQ(cancel.value, json(nullptr));
  // The service is still stalled, so an answer within 5 seconds shows that cancelling does not
  // wait for it.
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  auto o = outcome_of(first.get());
  EXPECT_EQ(o.raw, "cancelled");
  auto events = progress();
  EXPECT_TRUE(events.back().is_null());
  // One null in total covers both uploads: none from the refused one and no second one from the
  // cancelled one.
  EXPECT_EQ(std::count(events.begin(), events.end(), json(nullptr)), 1);
  EXPECT_EQ(invoke("upload_in_progress").value, json(nullptr));

  // The state is free again for the next upload.
  offer("next.mp4", 10);
  EXPECT_TRUE(invoke("video_upload", video_args()).ok);
}

TEST_F(VideoUpload, AStalledServiceFailsTheUploadWithinTheLimit) {
  // The service takes none of the 8 MiB, so the 2 second limit has to end the upload. That is well
  // below 45 seconds, which is why the code is a transport failure and not the time limit.
  media::set_transfer_limits({std::chrono::seconds(2), std::chrono::seconds(2)});
  live().next(json({{"path", kUploads}, {"stall", true}, {"afterBytes", 0}}));
  offer("clip.mp4", 8u << 20, true);
  auto t = std::chrono::steady_clock::now();
  auto o = invoke("video_upload", video_args(), 30s);
  EXPECT_EQ(o.code, "rust.video.uploadTransportFailed");
  EXPECT_LT(std::chrono::steady_clock::now() - t, 15s);
}

long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

TEST_F(VideoUpload, AGibibyteFileStreamsWithFlatMemory) {
  constexpr std::uint64_t kSize = 1ull << 30;
  auto file = offer("huge.mp4", kSize, true);
  long before = rss_kib();
  std::atomic<bool> done{false};
  std::atomic<long> peak{before};
  // Memory is sampled every 10 ms while the upload runs. Only this thread writes peak once it has
  // started, so reading and storing it in two steps loses no update.
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak.load(), rss_kib());
      std::this_thread::sleep_for(10ms);
    }
  });
  auto o = invoke("video_upload", video_args(), 300s);
  done = true;
  // The thread must be joined before the assertion below, which returns from the test on failure:
  // destroying a joinable std::thread ends the process.
  sampler.join();
  ASSERT_TRUE(o.ok) << o.raw;
  EXPECT_EQ(o.value["sizeBytes"], kSize);
  // The bound is 32 MiB in KiB, one thirty-second of the file, so holding the file in memory would
  // exceed it by far.
  EXPECT_LT(peak - before, 32 * 1024) << "RSS grew by " << (peak - before) << " KiB";
  auto events = progress();
  // The event at the start and one for each whole percent from 0 to 100 make 102, so the number
  // does not grow with the file size.
  EXPECT_LE(events.size(), 103u) << "at most 102 progress events and the null";
  // The last event is the null, so the final percentage is the one before it.
  EXPECT_EQ(events[events.size() - 2]["percent"], 100);
  EXPECT_EQ(live().requests_to(kUploads)[0]["bodySha256"], sha256_hex(file));
}

}  // namespace
}  // namespace brimo::media_test
