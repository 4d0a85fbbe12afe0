#include "media/records.hpp"

#include <gtest/gtest.h>

namespace brimo::media {
namespace {

const std::string kUpload =
    R"({"fileId":"f1","filename":"stored.mp4","sizeBytes":10000,"previewUrl":"p","thumbnailUrl":"t"})";

// Replaces the "sizeBytes" value of the valid answer.
std::string with_size(const std::string& v) {
  return R"({"fileId":"f1","filename":"stored.mp4","sizeBytes":)" + v +
         R"(,"previewUrl":"p","thumbnailUrl":"t"})";
}

TEST(UploadAnswer, AcceptsOnlyTheWholeValidRecord) {
  struct Case {
    std::string body;
    bool ok;
  };
  const Case cases[] = {
      {kUpload, true},
      {R"({"extra":{"deep":[1,2]},)" + kUpload.substr(1), true},
      {R"({"fileId":"f1","filename":"s","sizeBytes":1,"previewUrl":"p"})", false},  // no thumbnailUrl
      {R"({"fileId":"f1",)" + kUpload.substr(1), false},  // fileId twice, even equal
      {R"({"fileId":null,"filename":"s","sizeBytes":1,"previewUrl":"p","thumbnailUrl":"t"})", false},
      {R"({"fileId":7,"filename":"s","sizeBytes":1,"previewUrl":"p","thumbnailUrl":"t"})", false},
      {with_size("0"), true},
      {with_size("18446744073709551615"), true},
      {with_size("18446744073709551616"), false},
      {with_size("-1"), false},
      {with_size("1.5"), false},
      {with_size("1e3"), false},
      {with_size("10.0"), false},
      {with_size("\"10\""), false},
      {kUpload + " \n", true},
      {kUpload + " {}", false},
      {"", false},
      {"[" + kUpload + "]", false},
      {std::string(20, '[') + std::string(20, ']'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_upload_resp(c.body).has_value(), c.ok) << c.body;
  auto r = read_upload_resp(kUpload);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->file_id, "f1");
  EXPECT_EQ(r->size_bytes, 10000u);
  EXPECT_NE(read_upload_resp(R"({"fileId":"f1"})").error().find("filename"), std::string::npos)
      << "the reading error names the missing key";
}

TEST(RefusalDetail, MessageThenErrorThenTheStatusLine) {
  struct Case {
    std::string body;
    long status;
    std::string detail;
  };
  const Case cases[] = {
      {R"({"message":"too big","error":"quota"})", 413, "too big"},
      {R"({"error":"quota"})", 413, "quota"},
      {R"({"message":null})", 413, "HTTP 413 Payload Too Large"},
      {R"({})", 413, "HTTP 413 Payload Too Large"},
      {"<html>busy</html>", 500, "HTTP 500 Internal Server Error"},
      {"", 413, "HTTP 413 Payload Too Large"},
      {R"({"message":5,"error":"quota"})", 400, "HTTP 400 Bad Request"},  // the record as a whole is invalid
      {R"({"message":"a","message":"b"})", 404, "HTTP 404 Not Found"},
      {"", 599, "HTTP 599 <unknown status code>"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_detail(c.body, c.status), c.detail) << c.body;
}

const std::string kElement =
    R"({"id":"v1","kind":"video","filename":"a.mp4","ext":".mp4","sizeBytes":512,"previewUrl":"p","thumbnailUrl":"t"})";

TEST(Listings, ElementsComeOutInTheFixedOrderWithNullForAbsentTexts) {
  // Keys in another order, an extra key, a null optional: the page gets ten (or nine) keys in order.
  std::string body =
      R"({"more":1,"uploads":[{"thumbnailUrl":"t","previewUrl":"p","sizeBytes":512,"ext":".mp4",)"
      R"("displayName":null,"filename":"a.mp4","kind":"video","id":"v1","createdAt":"c","x":[1]}]})";
  auto items = read_item_list(body);
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ(write_item((*items)[0]).dump(),
            R"({"id":"v1","kind":"video","filename":"a.mp4","displayName":null,"ext":".mp4","sizeBytes":512,)"
            R"("createdAt":"c","lastUsedAt":null,"previewUrl":"p","thumbnailUrl":"t"})");
  auto videos = read_video_list(body);
  ASSERT_TRUE(videos) << videos.error();
  EXPECT_EQ(write_video_info((*videos)[0]).dump(),
            R"({"id":"v1","filename":"a.mp4","displayName":null,"ext":".mp4","sizeBytes":512,)"
            R"("createdAt":"c","lastUsedAt":null,"previewUrl":"p","thumbnailUrl":"t"})");
}

TEST(Listings, OneBadElementRefusesTheWholeAnswer) {
  auto element = [](const std::string& replace, const std::string& by) {
    std::string e = kElement;
    e.replace(e.find(replace), replace.size(), by);
    return e;
  };
  struct Case {
    std::string body;
    bool ok;
  };
  const Case cases[] = {
      {R"({"uploads":[]})", true},
      {R"({"uploads":[)" + kElement + "," + kElement + "]}", true},  // duplicates kept
      {R"({"uploads":null})", false},
      {R"({})", false},
      {R"({"uploads":{}})", false},
      {R"({"uploads":[)" + kElement + "," + element(R"("previewUrl":"p",)", "") + "]}", false},
      {R"({"uploads":[)" + element("512", "-1") + "]}", false},
      {R"({"uploads":[)" + element("512", "12.5") + "]}", false},
      {R"({"uploads":[)" + element("512", "5e2") + "]}", false},
      {R"({"uploads":[)" + element("512", "\"512\"") + "]}", false},
      {R"({"uploads":[)" + element(R"("ext":".mp4")", R"("ext":null)") + "]}", false},
      {R"({"uploads":[)" + element(R"("ext":".mp4")", R"("ext":".mp4","displayName":3)") + "]}", false},
      {R"({"uploads":[)" + element(R"("id":"v1")", R"("id":"v1","id":"v2")") + "]}", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_item_list(c.body).has_value(), c.ok) << c.body;
  // A video listing does not need "kind" and skips it when present.
  EXPECT_TRUE(read_video_list(R"({"uploads":[)" + element(R"("kind":"video",)", "") + "]}"));
  EXPECT_FALSE(read_item_list(R"({"uploads":[)" + element(R"("kind":"video",)", "") + "]}"));
}

TEST(RenameAnswer, TheUploadRecordIsRequired) {
  EXPECT_TRUE(read_rename_resp(R"({"upload":)" + kElement + R"(,"ok":true})"));
  EXPECT_FALSE(read_rename_resp(kElement));
  EXPECT_FALSE(read_rename_resp(R"({"upload":null})"));
}

TEST(AnyJson, TakenAsItComesButOneValueOnly) {
  struct Case {
    std::string body;
    std::string out;  // empty: refused
  };
  const Case cases[] = {
      {"null", "null"},
      {" 42 ", "42"},
      {"[1,\"a\"]", "[1,\"a\"]"},
      {R"({"usedBytes":5,"extra":"x"})", R"({"extra":"x","usedBytes":5})"},
      {R"({"big":18446744073709551615,"f":1.5})", R"({"big":18446744073709551615,"f":1.5})"},
      {"", ""},
      {"1 2", ""},
      {std::string(17, '[') + std::string(17, ']'), ""},
  };
  for (const auto& c : cases) {
    auto r = read_any_json(c.body);
    EXPECT_EQ(r ? r->dump() : "", c.out) << c.body;
  }
}

TEST(Names, PercentEncodingAndLocalExtension) {
  EXPECT_EQ(percent_encode("my clip \xC3\xBC.mp4"), "my%20clip%20%C3%BC.mp4");
  EXPECT_EQ(percent_encode("Holiday Photo.JPEG"), "Holiday%20Photo.JPEG");
  EXPECT_EQ(percent_encode("a/b?c#d%e"), "a%2Fb%3Fc%23d%25e");
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  const std::pair<std::string, std::string> ext[] = {{"Clip.MP4", ".mp4"}, {"photo.", "."},
                                                     {"photo", ""},        {".gif", ""},
                                                     {"a.tar.GZ", ".gz"},  {"..gif", ".gif"}};
  for (const auto& [name, want] : ext) EXPECT_EQ(local_extension(name), want) << name;
}

}  // namespace
}  // namespace brimo::media
