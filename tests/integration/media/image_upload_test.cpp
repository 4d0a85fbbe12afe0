// "image_upload" against the live stand-in: no progress, no cancel, its own codes.
#include "integration/media/media_fixture.hpp"

namespace brimo::media_test {
namespace {

using ImageUpload = MediaTest;

// The hash reported for the received body is compared with a hash of the file on disk, so a
// changed or reordered byte fails the test even when the length is right.
TEST_F(ImageUpload, SendsTheFileAndAnswersAnImageItem) {
  auto file = offer("Holiday Photo.JPEG", 5000);
  auto o = invoke("image_upload", image_args());
  ASSERT_TRUE(o.ok) << o.raw;
  auto sent = live().requests_to("/api/uploads");
  ASSERT_EQ(sent.size(), 1u);
  // The name goes out percent-encoded with its case kept, while the extension in the answer is
  // lowercased: ".JPEG" becomes ".jpeg".
  EXPECT_EQ(sent[0]["url"], "/api/uploads?kind=image&filename=Holiday%20Photo.JPEG");
  EXPECT_EQ(sent[0]["bodySha256"], sha256_hex(file));
  EXPECT_EQ(sent[0]["chunked"], true);
  EXPECT_EQ(sent[0]["headers"]["content-type"], "application/octet-stream");
  EXPECT_EQ(o.value["kind"], "image");
  EXPECT_EQ(o.value["ext"], ".jpeg");
  EXPECT_EQ(o.value["displayName"], nullptr);
  // Ten keys are the nine of a video record plus "kind".
  EXPECT_EQ(o.value.size(), 10u);
  EXPECT_TRUE(progress().empty()) << "an image upload reports no progress";

  // The answer's name is kept; the extension is the local one; extra keys are dropped.
  live().next(json({{"path", "/api/uploads"},
                    {"status", 200},
                    {"body",
                     {{"fileId", "i9"},
                      {"filename", "server.gif"},
                      {"sizeBytes", 7},
                      {"previewUrl", "p"},
                      {"thumbnailUrl", "t"},
                      {"more", 1}}}}));
  // The name ends in a dot, so the local extension is just ".". The service answers with
  // "server.gif", so an extension taken from there would show up as ".gif".
  offer("photo.", 7);
  o = invoke("image_upload", image_args(true));
  ASSERT_TRUE(o.ok) << o.raw;
  // Parsing into value sorts the keys, so this pins the fields and their contents but not the
  // order the command wrote them in. Compare text for that.
  EXPECT_EQ(o.value.dump(),
            R"({"createdAt":null,"displayName":null,"ext":".","filename":"server.gif","id":"i9",)"
            R"("kind":"image","lastUsedAt":null,"previewUrl":"p","sizeBytes":7,"thumbnailUrl":"t"})");
}

TEST_F(ImageUpload, TheFilterFollowsGifOnly) {
  const std::vector<std::string> all = {"jpg", "jpeg", "webp", "gif"};
  struct Case {
    // The outer optional tells an absent key from one that is present as JSON null. Both must
    // behave like false.
    std::optional<json> gif_only;
    std::string first;
    std::vector<std::string> more;
  };
  const Case cases[] = {{std::nullopt, "png", all},
                        {json(nullptr), "png", all},
                        {json(false), "png", all},
                        {json(true), "gif", {}}};
  for (const auto& c : cases) {
    json args = image_args();
    if (c.gif_only) args["gifOnly"] = *c.gif_only;
    // No dialog answer is scripted, so each call ends as cancelled, yet the fake has by then
    // recorded the filter that was asked for.
    EXPECT_EQ(invoke("image_upload", args).raw, "cancelled");
    auto calls = dialogs_->calls();
    EXPECT_EQ(calls.back().request.filter_extension, c.first);
    EXPECT_EQ(calls.back().request.more_extensions, c.more);
  }
  EXPECT_TRUE(live().requests_to("/api/uploads").empty());
}

TEST_F(ImageUpload, EachFailureHasItsCode) {
  struct Case {
    json answer;
    std::string code;
    std::optional<int> status;
  };
  // Only 413 has a code of its own; 400, 401 and 500 share one and differ in the status parameter.
  // The 200 case lacks thumbnailUrl.
  const Case cases[] = {
      {{{"status", 413}, {"body", {{"message", "full"}}}}, "rust.storage.uploadLimitExceeded", 413},
      {{{"status", 400}}, "rust.storage.uploadRejected", 400},
      {{{"status", 401}}, "rust.storage.uploadRejected", 401},
      {{{"status", 500}, {"text", "oops"}}, "rust.storage.uploadRejected", 500},
      {{{"status", 200},
        {"body", {{"fileId", "f"}, {"filename", "s"}, {"sizeBytes", 1}, {"previewUrl", "p"}}}},
       "rust.storage.uploadResponseInvalid",
       std::nullopt},
      {{{"drop", true}}, "rust.storage.uploadTransportFailed", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    json a = c.answer;
    a["path"] = "/api/uploads";
    live().next(a);
    offer("a.gif", 3000);
    auto o = invoke("image_upload", image_args(true));
    EXPECT_EQ(o.code, c.code) << o.raw;
    if (c.status) {
      EXPECT_EQ(o.params, json({{"status", *c.status}}));
    }
  }
  // The path is chosen but no such file was made, so the failure comes after the dialog and before
  // any upload.
  dialogs_->push_answer(std::optional(dir_.path() / "removed.png"));
  EXPECT_EQ(invoke("image_upload", image_args()).code, "rust.storage.openFileFailed");
  // Signing out comes last because the count below relies on it: six cases and the removed file
  // open seven dialogs, and this call must not add an eighth.
  sign_out();
  EXPECT_EQ(invoke("image_upload", image_args()).code, "rust.auth.required");
  EXPECT_EQ(dialogs_->calls().size(), std::size(cases) + 1) << "no dialog without a session";
}

}  // namespace
}  // namespace brimo::media_test
