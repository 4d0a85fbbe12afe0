/*
 * Pins down the text form of a profile configuration: the exact bytes the writer produces, the
 * forms the reader takes or refuses, and the separate check of what was read. Reading settles JSON
 * syntax, nesting depth, field names and the marker's type and range, but not the shape of the
 * fields, so a file can read well and still fail validate_profile_config, as one with null
 * functions does. A failed check returns text that parse_ui_message_text turns into a code with
 * params. The last test covers UTF-8 validity and trimming.
 */
#include "store/profile_config.hpp"
#include "core/text.hpp"

#include <gtest/gtest.h>

#include "core/ui_message.hpp"

namespace brimo {
namespace {

// Builds arrays inside one another, so nested(3) is "[[[]]]". The reader tests use it to stand
// exactly on either side of the depth limit.
std::string nested(std::size_t levels) {
  std::string s;
  for (std::size_t i = 0; i < levels; ++i) s += "[";
  for (std::size_t i = 0; i < levels; ++i) s += "]";
  return s;
}

// functions is set by hand because a default one is null and would be written as null. The marker
// is left alone and comes out as 1. Comparing the whole string also fixes the two-space indent and
// the missing newline at the end.
TEST(ProfileConfigWriter, EmptyProfileGivesTheSixLineFile) {
  ProfileConfigFile c;
  c.functions = json::array();
  EXPECT_EQ(write_profile_config_file(c).value(),
            "{\n  \"brimoProfileConfig\": 1,\n  \"functions\": [],\n  \"table_prefs\": null,\n  \"gameTextStyle\": null\n}");
}

// Keys inside the values are sorted, but the four top-level keys keep their fixed order, with
// table_prefs before gameTextStyle. 2.0 must not turn into 2, the slash stays bare, and U+00E9 is
// written as its two UTF-8 bytes; only the tab and U+001F are escaped.
TEST(ProfileConfigWriter, SortsObjectKeysKeepsNumberKindsAndEscapesOnlyWhatJsonNeeds) {
  ProfileConfigFile c;
  c.functions = json::parse(R"([{"name": "a/b \u00e9", "id": "f1", "actions": [2.0, -3, 4]}])");
  c.table_prefs = json::parse(R"({"z": "tab\there \u001f", "a": {}})");
  EXPECT_EQ(write_profile_config_file(c).value(),
            "{\n"
            "  \"brimoProfileConfig\": 1,\n"
            "  \"functions\": [\n"
            "    {\n"
            "      \"actions\": [\n"
            "        2.0,\n"
            "        -3,\n"
            "        4\n"
            "      ],\n"
            "      \"id\": \"f1\",\n"
            "      \"name\": \"a/b \xC3\xA9\"\n"
            "    }\n"
            "  ],\n"
            "  \"table_prefs\": {\n"
            "    \"a\": {},\n"
            "    \"z\": \"tab\\there \\u001f\"\n"
            "  },\n"
            "  \"gameTextStyle\": null\n"
            "}");
}

// Null functions must not be turned into an empty list on the way out or back, because the check
// treats the two differently: null is refused and [] passes.
TEST(ProfileConfigWriter, NullFunctionsStayNullAndTheFileReadsBack) {
  ProfileConfigFile c;
  c.game_text_style = {{"font", "Pricedown"}, {"scale", 1.5}};
  auto bytes = write_profile_config_file(c).value();
  EXPECT_NE(bytes.find("\"functions\": null"), std::string::npos);
  auto back = read_profile_config_file(bytes).value();
  EXPECT_TRUE(back.functions.is_null());
  EXPECT_EQ(back.game_text_style, c.game_text_style);
  EXPECT_EQ(profile_config_json(back).dump(),
            R"({"brimoProfileConfig":1,"functions":null,"table_prefs":null,"gameTextStyle":{"font":"Pricedown","scale":1.5}})");
}

// The marker may be 0 to 255 here, so 2 is still readable. Unknown keys are skipped, and
// tablePrefs is one of them, while game_text_style is a second spelling of gameTextStyle. An array
// is read by position, with missing tail fields left null. A repeated key inside a function keeps
// its last value. nested(126) within the outer object makes 127 levels, the deepest accepted.
TEST(ProfileConfigReader, AcceptedForms) {
  struct Case {
    std::string text;
    int marker;
    json functions, table_prefs, game_text_style;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"brimoProfileConfig": 1})", 1, nullptr, nullptr, nullptr},
           {" \t\r\n{\"brimoProfileConfig\": 2, \"version\": [1], \"tablePrefs\": {\"x\": 1}}\n ", 2, nullptr, nullptr,
            nullptr},
           {R"({"brimoProfileConfig": 0, "game_text_style": {"c": 1}})", 0, nullptr, nullptr, {{"c", 1}}},
           {R"({"brimoProfileConfig": 255, "functions": [{"id": "a", "id": "b"}]})", 255,
            json::array({{{"id", "b"}}}), nullptr, nullptr},
           {R"([1, [], {"t": 1}])", 1, json::array(), {{"t", 1}}, nullptr},
           {R"([1])", 1, nullptr, nullptr, nullptr},
           {"{\"brimoProfileConfig\": 1, \"functions\": " + nested(126) + "}", 1, json::parse(nested(126)), nullptr,
            nullptr},
       }) {
    auto r = read_profile_config_file(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(r->brimo_profile_config, c.marker) << c.text;
    EXPECT_EQ(r->functions, c.functions) << c.text;
    EXPECT_EQ(r->table_prefs, c.table_prefs) << c.text;
    EXPECT_EQ(r->game_text_style, c.game_text_style) << c.text;
  }
}

// Unlike keys inside a function, a repeated top-level key is refused, even with equal values, and
// the two spellings of gameTextStyle count as the same key. The array form needs one to four
// elements. nested(127) plus the outer object makes 128 levels, one too many.
TEST(ProfileConfigReader, RefusedFiles) {
  for (const std::string& text : {
           std::string(""),
           std::string("\xEF\xBB\xBF{\"brimoProfileConfig\": 1}"),
           std::string(R"({"functions": []})"),
           std::string(R"({"brimoProfileConfig": 1.0})"),
           std::string(R"({"brimoProfileConfig": "1"})"),
           std::string(R"({"brimoProfileConfig": 256})"),
           std::string(R"({"brimoProfileConfig": -1})"),
           std::string(R"({"brimoProfileConfig": null})"),
           std::string(R"({"brimoProfileConfig": 1, "functions": [], "functions": []})"),
           std::string(R"({"brimoProfileConfig": 1, "gameTextStyle": null, "game_text_style": null})"),
           std::string(R"({"brimoProfileConfig": 1, "brimoProfileConfig": 1})"),
           std::string(R"({"brimoProfileConfig": 1} x)"),
           std::string(R"({"brimoProfileConfig": 1,})"),
           std::string("{\"brimoProfileConfig\": 1 /* c */}"),
           std::string(R"([])"),
           std::string(R"([1, [], null, null, null])"),
           std::string(R"("text")"),
           std::string(R"(1)"),
           "{\"brimoProfileConfig\": 1, \"functions\": " + nested(127) + "}",
       }) {
    auto r = read_profile_config_file(text);
    EXPECT_FALSE(r) << text;
  }
  // A value of the wrong JSON type gets an error that names the expected structure.
  auto typed = read_profile_config_file("true");
  ASSERT_FALSE(typed);
  EXPECT_NE(typed.error().find("struct ProfileConfigFile"), std::string::npos) << typed.error();
}

TEST(ProfileConfigCheck, Messages) {
  struct Case {
    std::string functions;  // JSON
    json table_prefs, game_text_style;
    std::string code;  // empty: the check passes
    json params = json::object();
  };
  for (const auto& c : std::vector<Case>{
           {"[]", nullptr, nullptr, ""},
           {R"([{"id": "a"}, {"id": "b"}])", json::object(), json::object(), ""},
           {"null", nullptr, nullptr, "rust.storage.invalidFunctionsList"},
           {"{}", nullptr, nullptr, "rust.storage.invalidFunctionsList"},
           {R"([{"id": "a"}, "x"])", nullptr, nullptr, "rust.storage.invalidFunctionEntry", {{"index", 2}}},
           {R"([[]])", nullptr, nullptr, "rust.storage.invalidFunctionEntry", {{"index", 1}}},
           {R"([{"id": 5}])", nullptr, nullptr, "rust.storage.functionIdMissing", {{"index", 1}}},
           {R"([{"id": "a"}, {"id": null}])", nullptr, nullptr, "rust.storage.functionIdMissing", {{"index", 2}}},
           {R"([{"id": " \u3000\t"}])", nullptr, nullptr, "rust.storage.functionIdMissing", {{"index", 1}}},
           {R"([{"name": "x"}, 7])", nullptr, nullptr, "rust.storage.functionIdMissing", {{"index", 1}}},
           {R"([{"id": "a"}, {"id": " a\u00a0"}])", nullptr, nullptr, "rust.storage.duplicateFunctionId", {{"id", "a"}}},
           {R"([{"id": "x"}, {"id": "y"}, {"id": "x"}])", nullptr, nullptr, "rust.storage.duplicateFunctionId",
            {{"id", "x"}}},
           {R"([{"id": "A"}, {"id": "a"}])", nullptr, nullptr, ""},
           {"[]", json::array(), nullptr, "rust.storage.invalidTablePreferences"},
           {"[]", "x", nullptr, "rust.storage.invalidTablePreferences"},
           {"[]", nullptr, 3, "rust.storage.invalidGameTextStyle"},
           {R"([5])", json::array(), 3, "rust.storage.invalidFunctionEntry", {{"index", 1}}},
       }) {
    ProfileConfigFile f;
    f.functions = json::parse(c.functions);
    f.table_prefs = c.table_prefs;
    f.game_text_style = c.game_text_style;
    auto r = validate_profile_config(f);
    // An empty code marks a case that must pass, so there is no message to take apart.
    if (c.code.empty()) {
      EXPECT_TRUE(r) << c.functions;
      continue;
    }
    ASSERT_FALSE(r) << c.functions;
    auto m = parse_ui_message_text(r.error());
    ASSERT_TRUE(m) << r.error();
    EXPECT_EQ((*m)["code"], c.code) << c.functions;
    EXPECT_EQ((*m)["params"], c.params) << c.functions;
    // These faults lie in the user's file, and their messages carry no debugId.
    EXPECT_FALSE(m->contains("debugId")) << c.functions;
  }
}

// The id comes from the file and can be any length, so the message holds only its first 500
// characters of 600. The fallback text keeps the {id} placeholder; the value travels in params.
TEST(ProfileConfigCheck, LongDuplicateIdIsCutInTheMessage) {
  std::string id(600, 'z');
  ProfileConfigFile f;
  f.functions = json::array({{{"id", id}}, {{"id", id}}});
  auto m = parse_ui_message_text(validate_profile_config(f).error());
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)["params"]["id"], std::string(500, 'z'));
  EXPECT_EQ((*m)["fallback"], "The profile configuration contains a duplicate function ID: {id}.");
}

// The refused strings are, in order, bytes that never occur in UTF-8, a sequence cut short, an
// overlong form of "/", the surrogate U+D800, and U+110000, just past the last code point.
TEST(Utf8, ValidityAndTrimming) {
  for (auto [bytes, ok] : std::vector<std::pair<std::string, bool>>{
           {"plain", true}, {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true}, {"\xFF\xFE{", false}, {"\xC3", false},
           {"\xC0\xAF", false}, {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false}})
    EXPECT_EQ(text::is_valid_utf8(bytes), ok) << bytes;
  // Trimming works on whole characters: U+3000 and U+00A0 go from the ends, the space between a
  // and b stays.
  EXPECT_EQ(text::trim_unicode("\xE3\x80\x80 \t a b\xC2\xA0\n"), "a b");
  // No byte of a two-byte letter may be taken for a space.
  EXPECT_EQ(text::trim_unicode("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(text::trim_unicode(" \xE2\x80\xA8 "), "");
}

}  // namespace
}  // namespace brimo
