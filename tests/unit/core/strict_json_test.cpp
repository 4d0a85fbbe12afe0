/*
 * Pins which texts the strict reader takes and refuses, looking only at success or failure, then
 * checks that an accepted document dumps back unchanged and that repeated member names pass once
 * an option allows them.
 */
#include "core/strict_json.hpp"

#include <gtest/gtest.h>

namespace brimo::strict_json {
namespace {

TEST(StrictJson, AcceptsAndRefuses) {
  struct Case {
    std::string text;
    bool ok;
  };
  // The depth limit lies between these two: 64 nested arrays parse, 65 do not. Both are balanced,
  // so only the nesting can cause the refusal.
  const std::string deep_ok = std::string(64, '[') + std::string(64, ']');
  const std::string too_deep = std::string(65, '[') + std::string(65, ']');
  const Case cases[] = {
      {R"( {"a":1,"b":[true,null,"x"]} )", true},
      {"\n\t{\"a\":{\"b\":{}}}\r\n", true},
      {R"({"a":1,"a":2})", false},            // duplicate at the top
      {R"({"m":{"k":"x","k":"y"}})", false},  // duplicate inside
      {R"([{"a":1},{"a":2}])", true},         // same key in different objects
      {"\xEF\xBB\xBF{}", false},              // byte-order mark
      {R"({"a":1} x)", false},                // something after the value
      {R"({"a":1}{})", false},
      {"", false},
      {R"({"a":1,})", false},
      {deep_ok, true},
      {too_deep, false},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text.substr(0, 80) << (r ? "" : " -> " + r.error());
  }
}

TEST(StrictJson, KeepsDocumentOrderAndValues) {
  auto r = parse(R"({"z":1,"a":{"y":"é","b":-2.5},"m":[1,{"q":null}]})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"z":1,"a":{"y":"é","b":-2.5},"m":[1,{"q":null}]})");
}

TEST(StrictJson, DuplicatesAllowedWhenAsked) {
  auto r = parse(R"({"a":1,"a":2})", Options{.allow_duplicate_members = true});
  ASSERT_TRUE(r);
  // With duplicates allowed the later member wins, so "a" holds 2 and not 1.
  EXPECT_EQ((*r)["a"], 2);
}

}  // namespace
}  // namespace brimo::strict_json
