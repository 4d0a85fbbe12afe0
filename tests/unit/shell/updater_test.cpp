/*
 * Tests the two decisions made before an update is fetched: whether one version is newer than
 * another, and whether the server's answer can be used. Both are plain functions over text, so
 * tables of inputs cover them without a network. A refused answer is recognised by the start of
 * its error text, which makes those texts part of what is tested.
 */
#include "shell/updater.hpp"

#include <gtest/gtest.h>

namespace brimo::shell {
namespace {

TEST(UpdaterVersions, OrdersReleasesAndPreReleases) {
  struct Case {
    const char* a;
    const char* b;
    // nullopt means that a version could not be read, which is kept apart from "not newer".
    std::optional<bool> newer;
  } cases[] = {
      {"0.2.45", "0.2.44", true},
      {"0.2.44", "0.2.44", false},
      {"0.2.43", "0.2.44", false},
      {"0.10.0", "0.9.9", true},  // numbers, not text
      {"1.0.0", "0.99.99", true},
      {"v0.3.0", "0.2.44", true},
      {"0.3.0-beta.1", "0.2.44", true},
      {"0.3.0-beta.1", "0.3.0", false},  // a pre-release comes before its release
      {"0.3.0", "0.3.0-beta.1", true},
      {"0.3.0-beta.11", "0.3.0-beta.2", true},
      {"0.3.0-beta", "0.3.0-alpha", true},
      {"0.3.0-1", "0.3.0-alpha", false},  // numeric identifiers sort first
      {"0.3.0+build.7", "0.3.0", false},  // build data is no version
      {"0.3", "0.2.44", std::nullopt},
      {"0.3.0.1", "0.2.44", std::nullopt},
      {"latest", "0.2.44", std::nullopt},
      {"0.3.0-", "0.2.44", std::nullopt},
      {"99999999999999999999.0.0", "0.2.44", std::nullopt},
  };
  // The number of twenty nines is larger than 64 bits can hold and must count as unreadable, not
  // wrap to some smaller version. "beta.11" beats "beta.2" because numeric parts between dots
  // compare as numbers.
  for (const auto& c : cases) EXPECT_EQ(version_newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(UpdaterAnswer, ReadsBothFormsAndRefusesBadAnswers) {
  auto flat = read_update_answer(
      R"({"version":"0.3.0","notes":"Faster","pub_date":"2026-12-01T00:00:00Z","url":"https://dl.example/b","signature":"c2ln"})",
      "linux-x86_64");
  ASSERT_TRUE(flat) << flat.error();
  EXPECT_EQ(flat->version, "0.3.0");
  EXPECT_EQ(flat->body, "Faster");
  EXPECT_EQ(flat->url, "https://dl.example/b");
  EXPECT_EQ(flat->signature, "c2ln");

  // The package is picked by the target name passed in. Plain http is accepted here for a loopback
  // address, while the table below refuses it for another host. Null notes become an empty text.
  auto platforms = read_update_answer(
      R"({"version":"0.3.0","notes":null,"platforms":{"linux-x86_64":{"url":"http://127.0.0.1:9/p","signature":"c2ln"}}})",
      "linux-x86_64");
  ASSERT_TRUE(platforms) << platforms.error();
  EXPECT_EQ(platforms->url, "http://127.0.0.1:9/p");
  EXPECT_EQ(platforms->body, "");

  struct Case {
    const char* body;
    const char* error_start;
  } bad[] = {
      {"[]", "the update answer is not an object"},
      {R"({"version":"0.3.0","version":"9.0.0","url":"https://a/b","signature":"x"})", "the update answer is not valid JSON"},
      {R"({"version":"soon","url":"https://a/b","signature":"x"})", "the update answer has no valid version"},
      {R"({"version":"0.3.0","signature":"x"})", "the update answer has no package address or signature"},
      {R"({"version":"0.3.0","url":"http://dl.example/b","signature":"x"})", "the update's package address must be https"},
      {R"({"version":"0.3.0","url":"file:///etc/passwd","signature":"x"})", "the update's package address must be https"},
      {R"({"version":"0.3.0","url":"https://u:p@dl.example/b","signature":"x"})", "the update's package address carries credentials"},
      {R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"https://a/b","signature":"x"}}})", "the update offers no package for linux-x86_64"},
      {R"({"version":"0.3.0","notes":7,"url":"https://a/b","signature":"x"})", "the update's notes are not a text"},
      {R"({"a":[[[[[[[[[[1]]]]]]]]]]})", "the update answer is not valid JSON"},
  };
  // The answer that repeats "version" and the deeply nested one are well formed, yet both must
  // fail as invalid JSON. Were repeated keys accepted, the version in use would depend on which of
  // the two the parser keeps.
  for (const auto& c : bad) {
    auto r = read_update_answer(c.body, "linux-x86_64");
    ASSERT_FALSE(r) << c.body;
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << c.body << " -> " << r.error();
  }
}

}  // namespace
}  // namespace brimo::shell
