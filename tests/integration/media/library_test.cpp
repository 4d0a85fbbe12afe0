// The media library's listings, rename, delete, usage and video test against the live stand-in.
#include "integration/media/media_fixture.hpp"

namespace brimo::media_test {
namespace {

using MediaLibrary = MediaTest;

// The body is given as raw text, not as JSON, so that cases can send empty, cut-off or badly
// formed answers exactly as written.
json answer(int status, const std::string& text) { return {{"status", status}, {"text", text}}; }
void script(const std::string& method, const std::string& path, const json& a) {
  live().next(method, path, a);
}

// The keys stand in another order than the commands write them, "x" is unknown, and displayName,
// createdAt and lastUsedAt are absent. A result that matches therefore shows that the record was
// rebuilt: reordered, stripped of extras and filled with nulls.
const char* kElement =
    R"({"thumbnailUrl":"t","previewUrl":"p","sizeBytes":512,"ext":".gif","filename":"a.gif","kind":"image","id":"i1","x":1})";

TEST_F(MediaLibrary, ListingsWriteEachRecordInItsOrder) {
  auto o = invoke("storage_list");
  ASSERT_TRUE(o.ok) << o.raw;
  ASSERT_EQ(o.value.size(), 2u) << "the stand-in's two demo uploads";
  // Key order can be checked only on text, because value has been parsed again and its keys
  // sorted.
  EXPECT_TRUE(o.text.starts_with(
      R"([{"id":"demo-video-1","kind":"video","filename":"intro.mp4","displayName":"Intro",)"));
  auto sent = live().requests_to("/api/uploads");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["url"], "/api/uploads?kind=all");
  EXPECT_EQ(sent[0]["headers"]["authorization"], "Bearer tok-M");

  // The same image record is listed twice to a command that asks for videos. Both copies come
  // back, so the command neither drops duplicates nor filters by kind; the selection is left to
  // the query. The "kind" key, which storage_list writes after "id", is left out here.
  script("GET", "/api/uploads",
         answer(200, std::string(R"({"uploads":[)") + kElement + "," + kElement + "]}"));
  o = invoke("video_list");
  ASSERT_TRUE(o.ok) << o.raw;
  EXPECT_EQ(
      o.text,
      R"([{"id":"i1","filename":"a.gif","displayName":null,"ext":".gif","sizeBytes":512,"createdAt":null,)"
      R"("lastUsedAt":null,"previewUrl":"p","thumbnailUrl":"t"},{"id":"i1","filename":"a.gif",)"
      R"("displayName":null,"ext":".gif","sizeBytes":512,"createdAt":null,"lastUsedAt":null,"previewUrl":"p",)"
      R"("thumbnailUrl":"t"}])");
  EXPECT_EQ(live().requests_to("/api/uploads").back()["url"], "/api/uploads?kind=video");
}

TEST_F(MediaLibrary, ListingFailuresHaveEachCommandsCodes) {
  struct Case {
    json answer;
    // The two commands run through the same cases and differ only in the prefix of their codes. An
    // empty code means success with an empty list.
    std::string storage;
    std::string video;
    std::optional<int> status;
  };
  // The 401 carries a valid list and is still rejected, so the status is judged before the body. A
  // 204 passes the status check but has no body to parse, which makes it an invalid response. The
  // last case nests 40 arrays, so its outermost value is not an object with "uploads".
  const Case cases[] = {
      {answer(200, R"({"uploads":[]})"), "", "", std::nullopt},
      {answer(401, R"({"uploads":[]})"), "rust.storage.listRejected", "rust.video.listRejected", 401},
      {answer(204, ""), "rust.storage.listResponseInvalid", "rust.video.listResponseInvalid", std::nullopt},
      {answer(200, R"({"uploads":null})"), "rust.storage.listResponseInvalid",
       "rust.video.listResponseInvalid", std::nullopt},
      {answer(200, R"({"uploads":[{"id":"x"}]})"), "rust.storage.listResponseInvalid",
       "rust.video.listResponseInvalid", std::nullopt},
      {answer(200, std::string(40, '[') + std::string(40, ']')), "rust.storage.listResponseInvalid",
       "rust.video.listResponseInvalid", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    for (const auto& [command, code] :
         {std::pair{"storage_list", c.storage}, std::pair{"video_list", c.video}}) {
      // A scripted answer serves one request, so it is set again for each of the two commands.
      script("GET", "/api/uploads", c.answer);
      auto o = invoke(command);
      if (code.empty()) {
        EXPECT_TRUE(o.ok) << o.raw;
        EXPECT_EQ(o.text, "[]");
        continue;
      }
      EXPECT_EQ(o.code, code) << command;
      if (c.status) {
        EXPECT_EQ(o.params, json({{"status", *c.status}}));
      }
    }
  }
}

TEST_F(MediaLibrary, RenameAndDeleteKeepTheIdInOnePathSegment) {
  // Each of these characters has a meaning in a URL: "/" would start a new segment, "?" a query,
  // "#" a fragment and "%" an escape. They must arrive as %2F, %3F, %23 and %25.
  const std::string id = "a/b?c#d%e";
  json rec = json::parse(kElement);
  rec["id"] = id;
  json list = json::object();
  list["uploads"] = json::array({rec});
  live().control("uploads", list);

  auto o = invoke("video_rename", {{"videoId", id}, {"displayName", "  "}});
  ASSERT_TRUE(o.ok) << o.raw;
  EXPECT_EQ(o.value["displayName"], "  ") << "sent as given";
  // Nine keys, as in the video listing: "kind" is not among them.
  EXPECT_EQ(o.value.size(), 9u);
  auto sent = live().requests().back();
  EXPECT_EQ(sent["method"], "PATCH");
  EXPECT_EQ(sent["url"], "/api/uploads/a%2Fb%3Fc%23d%25e");
  EXPECT_EQ(sent["body"], R"({"displayName":"  "})");
  EXPECT_EQ(sent["headers"]["content-type"], "application/json");

  EXPECT_TRUE(invoke("video_delete", {{"videoId", id}}).ok);
  EXPECT_EQ(live().requests().back()["method"], "DELETE");
  EXPECT_EQ(live().requests().back()["url"], "/api/uploads/a%2Fb%3Fc%23d%25e");
  // The first delete removed the record, so repeating it gets a 404, which is reported as a
  // rejection and not treated as already done.
  auto gone = invoke("video_delete", {{"videoId", id}});
  EXPECT_EQ(gone.code, "rust.video.deleteRejected");
  EXPECT_EQ(gone.params, json({{"status", 404}}));
  // An empty id is not refused locally: the request goes out with nothing after the last slash.
  // Only the URL is checked here, not the outcome.
  invoke("video_delete", {{"videoId", ""}});
  EXPECT_EQ(live().requests().back()["url"], "/api/uploads/");
}

TEST_F(MediaLibrary, RenameAnswersAreChecked) {
  struct Case {
    json answer;
    std::string code;  // empty: success
  };
  const std::string upload = std::string(R"({"upload":)") + kElement + R"(,"more":true})";
  // The record must be wrapped in "upload", so the bare element fails although the same element
  // succeeds inside the wrapper, where the extra "more" is ignored. A 404 gives the same code
  // whether or not its body is JSON. The last record is wrapped but has a sizeBytes of 1.5.
  const Case cases[] = {
      {answer(200, upload), ""},
      {answer(404, R"({"message":"m","error":"e"})"), "rust.video.renameRejected"},
      {answer(404, "not json"), "rust.video.renameRejected"},
      {answer(200, kElement), "rust.video.renameResponseInvalid"},
      {answer(
           200,
           R"({"upload":{"id":"x","filename":"f","ext":"","sizeBytes":1.5,"previewUrl":"p","thumbnailUrl":"t"}})"),
       "rust.video.renameResponseInvalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    script("PATCH", "/api/uploads/v1", c.answer);
    auto o = invoke("video_rename", {{"videoId", "v1"}, {"displayName", "New"}});
    if (c.code.empty()) {
      ASSERT_TRUE(o.ok) << o.raw;
      // "New" was sent, yet displayName is null: the result is built from the service's record,
      // not from the argument.
      EXPECT_EQ(o.text, R"({"id":"i1","filename":"a.gif","displayName":null,"ext":".gif","sizeBytes":512,)"
                        R"("createdAt":null,"lastUsedAt":null,"previewUrl":"p","thumbnailUrl":"t"})");
    } else {
      EXPECT_EQ(o.code, c.code);
    }
  }
}

TEST_F(MediaLibrary, UsageIsPassedOnAsItComes) {
  auto o = invoke("video_usage");
  ASSERT_TRUE(o.ok) << o.raw;
  EXPECT_TRUE(o.value.contains("quotaBytes"));
  struct Case {
    json answer;
    std::string text;  // the result, or the code
  };
  // The shape is not checked, so null and an array pass as well as an object. The value is parsed
  // and written again, which drops the blanks and sorts the keys: "usedBytes", "extra" comes out
  // as "extra", "usedBytes". An empty body and "1 2" are not one JSON value and fail.
  const Case cases[] = {
      {answer(200, "null"), "null"},
      {answer(200, "[3]"), "[3]"},
      {answer(200, R"({"usedBytes": 5, "extra": "x"})"), R"({"extra":"x","usedBytes":5})"},
      {answer(200, ""), "rust.video.usageResponseInvalid"},
      {answer(200, "1 2"), "rust.video.usageResponseInvalid"},
      {answer(401, "{}"), "rust.video.usageRejected"},
  };
  for (const auto& c : cases) {
    script("GET", "/api/storage/usage", c.answer);
    auto r = invoke("video_usage");
    EXPECT_EQ(r.ok ? r.text : r.code, c.text);
  }
}

TEST_F(MediaLibrary, VideoTestSendsItsSortedBody) {
  struct Case {
    json args;
    std::string body;
  };
  // A missing argument and an explicit null mean the same: fnId becomes "" and separate becomes
  // false. Both are still written to the body, so the service gets three keys in every case.
  const Case cases[] = {
      {{{"videoId", "abc"}}, R"({"fnId":"","separate":false,"videoId":"abc"})"},
      {{{"videoId", "abc"}, {"fnId", nullptr}, {"separate", nullptr}},
       R"({"fnId":"","separate":false,"videoId":"abc"})"},
      {{{"videoId", "abc"}, {"fnId", "xyz"}, {"separate", true}},
       R"({"fnId":"xyz","separate":true,"videoId":"abc"})"},
  };
  for (const auto& c : cases) {
    auto o = invoke("video_test", c.args);
    EXPECT_TRUE(o.ok) << o.raw;
    EXPECT_EQ(o.value, json(nullptr));
    EXPECT_EQ(live().requests_to("/api/uploads/test").back()["body"], c.body);
  }
  script("POST", "/api/uploads/test", answer(404, ""));
  auto o = invoke("video_test", {{"videoId", "abc"}});
  EXPECT_EQ(o.code, "rust.video.testRejected");
  EXPECT_EQ(o.params, json({{"status", 404}}));
}

TEST_F(MediaLibrary, SignedOutNothingIsSent) {
  sign_out();
  // upload_in_progress is in the list although it sends nothing in any case: it asks for a session
  // too, unlike upload_cancel below.
  const std::pair<const char*, json> calls[] = {
      {"storage_list", json::object()},      {"video_list", json::object()},
      {"video_usage", json::object()},       {"video_rename", {{"videoId", "v"}, {"displayName", "n"}}},
      {"video_delete", {{"videoId", "v"}}},  {"video_test", {{"videoId", "v"}}},
      {"upload_in_progress", json::object()}};
  for (const auto& [name, args] : calls) EXPECT_EQ(invoke(name, args).code, "rust.auth.required") << name;
  EXPECT_TRUE(live().requests().empty());
  EXPECT_TRUE(invoke("upload_cancel").ok) << "needs no session";
}

TEST_F(MediaLibrary, NoServiceGivesEachCommandsNetworkCode) {
  // The object must live until the last call of the test. Its destructor brings the service back
  // on the same port, which later tests in this process depend on.
  ServiceDown down;
  // Rename has a network code of its own, while the other commands share serverUnavailable under
  // their prefix. The image upload below reports a transport failure instead.
  const std::tuple<const char*, json, const char*> calls[] = {
      {"storage_list", json::object(), "rust.storage.serverUnavailable"},
      {"video_list", json::object(), "rust.video.serverUnavailable"},
      {"video_usage", json::object(), "rust.video.serverUnavailable"},
      {"video_rename", {{"videoId", "v"}, {"displayName", "n"}}, "rust.video.renameNetworkFailed"},
      {"video_delete", {{"videoId", "v"}}, "rust.video.serverUnavailable"},
      {"video_test", {{"videoId", "v"}}, "rust.video.serverUnavailable"}};
  for (const auto& [name, args, code] : calls) EXPECT_EQ(invoke(name, args).code, code) << name;
  offer("a.png", 10);
  EXPECT_EQ(invoke("image_upload", image_args()).code, "rust.storage.uploadTransportFailed");
}

TEST_F(MediaLibrary, AServiceThatStopsAnsweringFailsTheCallWithinTheLimit) {
  // The service holds its answer for 60 seconds, so only the 2 second limit can end the call in
  // time. The 30 second wait keeps a broken limit from hanging the test, and the 15 second bound
  // leaves room for a slow machine. TearDown puts the default limits back.
  media::set_transfer_limits({std::chrono::seconds(2), std::chrono::seconds(2)});
  script("GET", "/api/uploads", {{"status", 200}, {"delay", 60000}});
  auto t = std::chrono::steady_clock::now();
  EXPECT_EQ(invoke("video_list", json::object(), 30s).code, "rust.video.serverUnavailable");
  EXPECT_LT(std::chrono::steady_clock::now() - t, 15s);
}

}  // namespace
}  // namespace brimo::media_test
