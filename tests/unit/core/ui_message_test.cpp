/*
 * Checks the text records that carry a message code, parameters and a fallback to the user
 * interface, and the log line written when a cause is given. The fixture swaps the log sink for a
 * vector, so tests can compare the returned text with what was logged under the same debug id. The
 * rest covers the limits on parameters and codes, and the wrapping of texts that are not valid
 * records.
 */
#include "core/ui_message.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace brimo {
namespace {

class UiMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink holds a pointer to this fixture, so TearDown has to reset the hooks before the
    // fixture dies.
    ui_message_detail::set_sink([this](std::string_view l) {
      std::lock_guard g(m);
      lines.emplace_back(l);
    });
  }
  void TearDown() override { ui_message_detail::reset_hooks(); }
  // Guards lines, because messages may be made on several threads at once, as the counter test
  // does.
  std::mutex m;
  std::vector<std::string> lines;
};

TEST_F(UiMessageTest, FixedFallbackRecordIs144Bytes) {
  EXPECT_EQ(kFallbackRecordJson.size(), 144u);
  // A fallback that is not UTF-8 cannot be encoded and is replaced by the fixed record.
  std::string bad = "caf\xC3";
  EXPECT_EQ(ui_message_text("rust.x.y", bad), std::string("BRIMO_I18N:") + std::string(kFallbackRecordJson));
}

TEST_F(UiMessageTest, KeyOrderAndNoDebugIdWithoutCause) {
  EXPECT_EQ(ui_message_text("rust.auth.required", "Your session has expired. Sign in again."),
            R"(BRIMO_I18N:{"kind":"brimo.ui-message","schemaVersion":1,"code":"rust.auth.required","params":{},)"
            R"("fallback":"Your session has expired. Sign in again."})");
}

TEST_F(UiMessageTest, DebugIdForFixedClockIsLastKeyAndCauseGoesToOneLine) {
  // 14:00:00.000 UTC on 14 December 2026
  auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(0x1a274da6700LL));
  // The middle part is the time in milliseconds since the epoch, in lower-case hex without a
  // prefix; the counter follows.
  EXPECT_EQ(ui_message_detail::make_debug_id(t, 1), "RUST-1a274da6700-1");
  ui_message_detail::set_clock([t] { return t; });
  std::string text = ui_error("rust.live.x", "F {status}", json{{"status", 500}}, "line one\nline\ttwo");
  auto rec = parse_ui_message_text(text);
  ASSERT_TRUE(rec);
  std::string id = (*rec)["debugId"];
  // Only the prefix can be predicted: the counter is shared by the whole process and depends on
  // which tests ran before.
  EXPECT_TRUE(id.starts_with("RUST-1a274da6700-"));
  // Checked on the raw text, since a parsed object would not show that debugId comes last.
  EXPECT_TRUE(text.ends_with(",\"debugId\":\"" + id + "\"}"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[ui-i18n:" + id + "] rust.live.x: line one line two");
}

TEST_F(UiMessageTest, CauseIsCutTo2000CodePointsAndSecretsMasked) {
  std::string cause(5000, 'x');
  ui_error("rust.a.b", "f", json::object(), cause);
  ASSERT_EQ(lines.size(), 1u);
  auto pos = lines[0].find(": ");
  // The cause starts two characters after the first colon and space, so this is its length: 5000
  // characters in, 2000 left.
  EXPECT_EQ(lines[0].size() - pos - 2, 2000u);
  lines.clear();
  ui_error("rust.a.b", "f", json::object(),
           "GET https://live.example/events?token=abc123 failed; Authorization: Bearer zzz999");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("abc123"), std::string::npos);
  EXPECT_EQ(lines[0].find("zzz999"), std::string::npos);
}

// A service may answer a megabyte where a short error was expected; its cause still makes one line.
TEST_F(UiMessageTest, MegabyteCauseIsCutBeforeMasking) {
  const std::string letters(1 << 20, 'e');
  for (std::string cause :
       {"{\"error\": \"" + letters + "\"}", "https://h/p?q=" + letters, letters + "\n" + letters}) {
    lines.clear();
    auto rec = parse_ui_message_text(ui_error("rust.auth.loginFailed", "f", json::object(), cause));
    ASSERT_TRUE(rec);
    ASSERT_EQ(lines.size(), 1u);
    // Allows the 2000 characters of the cause plus 100 for the debug id and code in front of it.
    EXPECT_LE(lines[0].size(), 2100u);
  }
  // A secret value that the cut splits loses its closing quote; it is masked all the same.
  for (std::size_t pad : {1970u, 1980u}) {
    lines.clear();
    ui_error("rust.a.b", "f", json::object(),
             std::string(pad, '.') + R"({"password": "hunter2hunter2hunter2"})");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("hunter"), std::string::npos) << lines[0];
  }
}

TEST_F(UiMessageTest, CounterIsProcessWideAndAtomic) {
  // Sized beforehand so that each thread writes its own element and no lock is needed.
  std::vector<std::string> ids(16);
  std::vector<std::thread> ts;
  for (int i = 0; i < 16; ++i)
    ts.emplace_back([&, i] { ids[i] = (*parse_ui_message_text(ui_error("rust.a.b", "f", {}, "c")))["debugId"]; });
  for (auto& t : ts) t.join();
  std::set<std::string> counters;
  // The counter is what follows the last dash; two equal ones would merge in the set and make it
  // smaller than 16.
  for (auto& id : ids) counters.insert(id.substr(id.rfind('-') + 1));
  EXPECT_EQ(counters.size(), 16u);
}

TEST(SanitizeParams, Limits) {
  EXPECT_EQ(sanitize_message_params(nullptr), json::object());
  EXPECT_EQ(sanitize_message_params(5), json::object());
  EXPECT_EQ(sanitize_message_params("x"), json::object());
  EXPECT_EQ(sanitize_message_params(json::array({1})), json::object());

  json forty = json::object();
  // Zero padding makes the sorted key order the numeric order, k00 to k39, so it is known which
  // keys are the first 32.
  for (int i = 0; i < 40; ++i) forty[(i < 10 ? "k0" : "k") + std::to_string(i)] = i;
  EXPECT_EQ(sanitize_message_params(forty).size(), 32u);
  // A dropped entry still counts towards the 32: the 33rd is not taken.
  json with_array = forty;
  with_array["k05"] = json::array();
  auto r = sanitize_message_params(with_array);
  // k00 to k31 are looked at and k05 is dropped, which leaves 31; k32 does not move up.
  EXPECT_EQ(r.size(), 31u);
  EXPECT_FALSE(r.contains("k32"));
  json long_key = forty;
  long_key.erase("k05");
  // This key is 65 bytes long and still starts with k05, so it sorts into the old place among the
  // first 32 and uses up a slot when it is dropped.
  long_key[std::string(65, 'k') .replace(0, 3, "k05")] = 1;
  EXPECT_EQ(sanitize_message_params(long_key).size(), 31u);

  std::string key64(64, 'a'), two_byte_key;
  // 33 characters but 66 bytes: the key limit of 64 counts bytes.
  for (int i = 0; i < 33; ++i) two_byte_key += "\xC3\xA9";
  auto keys = sanitize_message_params(json{{key64, 1}, {two_byte_key, 2}});
  EXPECT_TRUE(keys.contains(key64));
  EXPECT_FALSE(keys.contains(two_byte_key));

  std::string three_byte;
  // 500 characters but 1500 bytes: the limit for text values counts code points, unlike the one
  // for keys.
  for (int i = 0; i < 500; ++i) three_byte += "\xE2\x82\xAC";
  auto texts = sanitize_message_params(json{{"a", std::string(501, 'x')}, {"b", three_byte}, {"c", json::object()},
                                            {"d", nullptr}, {"e", true}, {"f", 1.5}});
  EXPECT_EQ(texts["a"].get<std::string>().size(), 500u);
  EXPECT_EQ(texts["b"].get<std::string>(), three_byte);
  EXPECT_FALSE(texts.contains("c"));
  EXPECT_TRUE(texts.contains("d"));
  EXPECT_EQ(texts["f"], 1.5);
}

TEST(MessageCode, Validity) {
  struct Case {
    std::string code;
    bool valid;
  };
  for (const auto& c : std::vector<Case>{{"", false},
                                        {"rust.auth.required", true},
                                        {std::string(120, 'a'), true},
                                        {std::string(121, 'a'), false},
                                        {"rust.auth.re quired", false},
                                        {"rust/auth", false},
                                        {"rust.caf\xC3\xA9", false}})
    EXPECT_EQ(is_valid_message_code(c.code), c.valid) << c.code;
}

TEST_F(UiMessageTest, EnsurePassesValidRecordsThroughAndWrapsOthers) {
  std::string plain = ui_message_text("rust.auth.required", "x");
  EXPECT_EQ(ensure_ui_message(plain, "rust.a.b", "f"), plain);
  std::string wrapped = ui_error("rust.auth.loginFailed", "x", {}, "cause");
  // Making the record with a cause has already logged a line; it is cleared so that a line logged
  // by ensure_ui_message would show.
  lines.clear();
  EXPECT_EQ(ensure_ui_message(wrapped, "rust.a.b", "f"), wrapped);
  EXPECT_TRUE(lines.empty());

  // Changes one place in a copy of the valid record. The searched text must occur in it, or
  // std::string::replace throws.
  auto replace = [&](std::string from, std::string to) {
    std::string s = plain;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // Each text misses validity in one respect. The version 1.0 equals 1 as a number but is refused
  // all the same.
  std::vector<std::string> invalid = {
      replace("\"schemaVersion\":1", "\"schemaVersion\":1.0"),
      replace("brimo.ui-message", "brimo.ui-messagE"),
      replace("rust.auth.required", "rust.auth. required"),
      plain + "x",
      "BRIMO_I18N:",
      "plain failure",
  };
  for (const auto& text : invalid) {
    lines.clear();
    std::string out = ensure_ui_message(text, "rust.edge.code", "Edge fallback");
    auto rec = parse_ui_message_text(out);
    ASSERT_TRUE(rec) << text;
    EXPECT_EQ((*rec)["code"], "rust.edge.code");
    ASSERT_EQ(lines.size(), 1u);
    // The refused text is not lost: it becomes the cause of the new record and is logged whole.
    EXPECT_TRUE(lines[0].ends_with("rust.edge.code: " + text)) << lines[0];
  }
  // Blanks around the JSON are allowed.
  std::string spaced = "BRIMO_I18N:  " + plain.substr(11) + "  ";
  // The prefix is 11 characters long. The text comes back with its blanks, not rewritten.
  EXPECT_EQ(ensure_ui_message(spaced, "rust.a.b", "f"), spaced);
}

}  // namespace
}  // namespace brimo
