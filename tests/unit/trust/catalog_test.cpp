// The catalogue's strict reader, the choice between published and cached catalogues, the cache write,
// lookups and the streaming verifier.
#include "trust/catalog.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>

#include "core/ui_message.hpp"
#include "support/stderr_lines.hpp"
#include "support/test_app.hpp"
#include "trust/verify.hpp"

namespace brimo {
namespace {

// Every line written so far has reached `err` once a marker line written after them has.
void settle(test::StderrLines& err) {
  // The marker takes the same stream as the output under test, so it arrives behind anything
  // already written there. The flush pushes it out at once, since the wait below would otherwise
  // depend on buffering.
  std::cerr << "[settled]\n" << std::flush;
  // A failed ASSERT in a helper returns from the helper, not from the test that called it, so a
  // caller still runs on after a timeout. Waiting for one marker is enough because the caller
  // builds a new StderrLines for each case.
  ASSERT_TRUE(err.wait_count("[settled]", 1));
}

using trust::ArtifactCatalog;

// Sixty-four hex digits give a digest of the right form without belonging to real content. It is
// enough for tests that check catalogue text and hash nothing.
const std::string kSha(64, 'a');

// Builds the JSON text of one artifact by plain joining, with no escaping. The size is a string
// placed without quotes, so a case can write -1, 1.5 or a number past 64 bits. The extra text
// lands just before the closing brace and must bring its own leading comma. A backslash inside a
// name must already be escaped for JSON, which is why the backslash case has four in its C++
// literal: two reach the text and one reaches the reader.
std::string artifact_json(const std::string& id, const std::string& file = "mod.zip",
                          const std::string& size = "10", const std::string& sha = kSha,
                          const std::string& extra = "") {
  return R"({"id":")" + id + R"(","file":")" + file + R"(","size":)" + size + R"(,"sha256":")" + sha + "\"" +
         extra + "}";
}

// Wraps artifact objects, already joined by commas, in a root object. The head replaces all three
// leading keys at once, so a case that changes one of them has to repeat the others, without a
// comma at the end.
std::string catalog_json(
    const std::string& artifacts,
    const std::string& head = R"("schemaVersion":1,"manifestVersion":3,"algorithm":"sha256")") {
  return "{" + head + R"(,"artifacts":[)" + artifacts + "]}";
}

// Joins n artifacts with ids a0, a1 and so on. The ids differ so that a count test cannot trip the
// duplicate rule instead. The comma goes before each item but the first, so n = 0 gives an empty
// string.
std::string many(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += (i ? "," : "") + artifact_json("a" + std::to_string(i));
  return s;
}

// Holds the accepted side of the limits whose refused side is in the next test: 68719476736 bytes
// is exactly 64 GiB, and 2048 artifacts is the largest count. A null version is allowed, whereas
// an empty string is refused there. Raising or lowering a limit means changing both tables.
TEST(TrustCatalog, AcceptsValidDocuments) {
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"net6 id", catalog_json(artifact_json("dependency:MicrosoftNet6", "setup.exe"))},
      {"version null", catalog_json(artifact_json("a", "mod-1.2.zip", "10", kSha, R"(,"version":null)"))},
      {"version with build",
       catalog_json(artifact_json("a", "m.zip", "10", kSha, R"(,"version":"1.2.3+build_7")"))},
      {"largest size", catalog_json(artifact_json("a", "m.zip", "68719476736"))},
      {"upper-case digest", catalog_json(artifact_json("a", "m.zip", "10", std::string(64, 'F')))},
      {"2048 artifacts", catalog_json(many(2048))},
      {"white space around", "  \n" + catalog_json(artifact_json("a")) + "\n\t "},
  };
  // EXPECT lets the remaining rows run after a failure, and the label tells which row it was.
  for (const auto& c : cases) EXPECT_TRUE(trust::validate_trust_catalog(c.text).has_value()) << c.what;
}

// Shows which rule reports a fault as well as that the text is refused. The oversized text is 2 *
// 1024 * 1024 + 1 spaces and gets the size reason, so length is checked before parsing. Numbers
// that do not fit their type, such as 2^64 for a size or 2^32 for the schema, are reader faults,
// while 64 GiB plus one byte parses and then fails the size rule for that artifact.
TEST(TrustCatalog, RefusesWithTheReasonOfTheFirstFailingRule) {
  // The character x is fine in an id, so length is the one thing wrong with this value.
  const std::string id129(129, 'x');
  struct Case {
    const char* what;
    std::string text;
    // The ending of this string selects the comparison made in the loop below, so an exact reason
    // must not end in a colon and a space.
    std::string reason;  // exact, or a prefix ending in ": " for reader faults
  } cases[] = {
      {"empty", "", "catalog size is outside the accepted range"},
      {"over 2 MiB", std::string(2'097'153, ' '), "catalog size is outside the accepted range"},
      {"extra root key",
       R"({"schemaVersion":1,"manifestVersion":1,"algorithm":"sha256","x":1,"artifacts":[)" +
           artifact_json("a") + "]}",
       "invalid catalog JSON: "},
      {"extra artifact key", catalog_json(artifact_json("a", "m.zip", "10", kSha, R"(,"url":"x")")),
       "invalid catalog JSON: "},
      {"artifact without size", catalog_json(R"({"id":"a","file":"m.zip","sha256":")" + kSha + "\"}"),
       "invalid catalog JSON: "},
      {"repeated key",
       catalog_json(R"({"id":"a","id":"b","file":"m.zip","size":1,"sha256":")" + kSha + "\"}"),
       "invalid catalog JSON: "},
      {"negative size", catalog_json(artifact_json("a", "m.zip", "-1")), "invalid catalog JSON: "},
      {"fractional size", catalog_json(artifact_json("a", "m.zip", "1.5")), "invalid catalog JSON: "},
      {"size past 64 bits", catalog_json(artifact_json("a", "m.zip", "18446744073709551616")),
       "invalid catalog JSON: "},
      {"schema past 32 bits",
       catalog_json(artifact_json("a"),
                    R"("schemaVersion":4294967296,"manifestVersion":1,"algorithm":"sha256")"),
       "invalid catalog JSON: "},
      {"trailing text", catalog_json(artifact_json("a")) + "x", "invalid catalog JSON: "},
      {"byte-order mark", "\xEF\xBB\xBF" + catalog_json(artifact_json("a")), "invalid catalog JSON: "},
      {"not an object", "[1]", "invalid catalog JSON: "},
      {"schema 2",
       catalog_json(artifact_json("a"), R"("schemaVersion":2,"manifestVersion":1,"algorithm":"sha256")"),
       "unsupported schemaVersion 2"},
      {"manifest 0",
       catalog_json(artifact_json("a"), R"("schemaVersion":1,"manifestVersion":0,"algorithm":"sha256")"),
       "manifestVersion must be greater than zero"},
      {"algorithm case",
       catalog_json(artifact_json("a"), R"("schemaVersion":1,"manifestVersion":1,"algorithm":"SHA256")"),
       "algorithm must be sha256"},
      {"no artifacts", catalog_json(""), "artifact count is outside the accepted range"},
      {"2049 artifacts", catalog_json(many(2049)), "artifact count is outside the accepted range"},
      {"id of 129 bytes", catalog_json(artifact_json(id129)), "catalog contains an invalid artifact id"},
      {"id with a space", catalog_json(artifact_json("a b")), "catalog contains an invalid artifact id"},
      {"id with a slash", catalog_json(artifact_json("a/b")), "catalog contains an invalid artifact id"},
      {"duplicate id", catalog_json(artifact_json("game:a") + "," + artifact_json("game:a")),
       "duplicate artifact id: game:a"},
      {"two dots", catalog_json(artifact_json("a", "a..b.zip")), "invalid file name for a"},
      {"drive", catalog_json(artifact_json("a", "C:x.zip")), "invalid file name for a"},
      {"lone dot", catalog_json(artifact_json("a", ".")), "invalid file name for a"},
      {"slash", catalog_json(artifact_json("a", "dir/x.zip")), "invalid file name for a"},
      {"backslash", catalog_json(artifact_json("a", "dir\\\\x.zip")), "invalid file name for a"},
      {"256 bytes", catalog_json(artifact_json("a", std::string(256, 'f'))), "invalid file name for a"},
      {"size 0", catalog_json(artifact_json("a", "m.zip", "0")), "invalid size for a"},
      {"size past 64 GiB", catalog_json(artifact_json("a", "m.zip", "68719476737")), "invalid size for a"},
      {"short digest", catalog_json(artifact_json("a", "m.zip", "1", std::string(63, 'a'))),
       "invalid sha256 for a"},
      {"digest not hex", catalog_json(artifact_json("a", "m.zip", "1", std::string(63, 'a') + "g")),
       "invalid sha256 for a"},
      {"empty version", catalog_json(artifact_json("a", "m.zip", "1", kSha, R"(,"version":"")")),
       "invalid version for a"},
      {"version with space", catalog_json(artifact_json("a", "m.zip", "1", kSha, R"(,"version":"1 2")")),
       "invalid version for a"},
      // Rules run per artifact in order: the first artifact's file fault wins over a later bad id.
      {"order", catalog_json(artifact_json("a", "x/y") + "," + artifact_json("b c")),
       "invalid file name for a"},
  };
  for (const auto& c : cases) {
    // The result must be tested before error() is read, because reading the error of a successful
    // expected is undefined.
    auto r = trust::validate_trust_catalog(c.text);
    ASSERT_FALSE(r.has_value()) << c.what;
    if (c.reason.ends_with(": ")) {
      // The text after the prefix comes from the JSON reader and is not pinned down. The length
      // check still demands that some detail follows the prefix.
      EXPECT_TRUE(r.error().starts_with(c.reason) && r.error().size() > c.reason.size())
          << c.what << ": " << r.error();
    } else {
      EXPECT_EQ(r.error(), c.reason) << c.what;
    }
  }
}

// The input puts b before a and writes one digest in capitals, so sorting the artifacts or
// lowering the digest while reading would fail here.
TEST(TrustCatalog, KeepsValuesAsWritten) {
  auto c = trust::validate_trust_catalog(
      catalog_json(artifact_json("b", "B.zip", "7", std::string(64, 'A')) + "," +
                   artifact_json("a", "a.zip", "9", kSha, R"(,"version":"1.0")")));
  ASSERT_TRUE(c);
  // The value 3 comes from the default head of catalog_json.
  EXPECT_EQ(c->manifest_version, 3u);
  ASSERT_EQ(c->artifacts.size(), 2u);
  EXPECT_EQ(c->artifacts[0].id, "b");
  EXPECT_EQ(c->artifacts[0].sha256, std::string(64, 'A'));
  EXPECT_EQ(c->artifacts[1].version, "1.0");
}

// Makes a two-artifact catalogue with the given manifest version. The result is dereferenced
// unchecked, so the arguments must form a valid document: version 0 or a malformed digest would
// break it. The digest argument changes artifact a alone, and the second artifact gives the
// reordering case something to swap.
ArtifactCatalog catalog(std::uint64_t version, const std::string& sha = kSha) {
  return *trust::validate_trust_catalog(catalog_json(
      artifact_json("a", "m.zip", "10", sha) + "," + artifact_json("b"),
      R"("schemaVersion":1,"manifestVersion":)" + std::to_string(version) + R"(,"algorithm":"sha256")"));
}

TEST(TrustCatalog, ChoosesWithRollbackProtection) {
  // Has the same version and the same artifacts as the cached catalogue it meets below, in another
  // order. The expected outcome is a refusal, so order counts as content.
  ArtifactCatalog reordered = catalog(5);
  std::swap(reordered.artifacts[0], reordered.artifacts[1]);
  struct Case {
    const char* what;
    // An empty optional stands for a source that gave no valid catalogue.
    std::optional<ArtifactCatalog> remote, cached;
    bool ok;
    bool from_remote;
    bool rewrite;
    // Manifest version of the expected winner. The 0 in the row without catalogues is never
    // compared, since that row leaves the loop early.
    std::uint64_t chosen;
    // The full expected log line, or empty when the choice must be silent.
    std::string line;
  } cases[] = {
      {"none", std::nullopt, std::nullopt, false, false, false, 0, ""},
      {"cached only", std::nullopt, catalog(4), true, false, false, 4, ""},
      {"remote only", catalog(4), std::nullopt, true, true, true, 4, ""},
      {"rollback", catalog(6), catalog(7), true, false, false, 7,
       "[artifact-trust] rejected rollback from version 7 to 6"},
      {"newer", catalog(8), catalog(7), true, true, true, 8, ""},
      {"same content", catalog(5), catalog(5), true, true, true, 5, ""},
      {"changed digest", catalog(5, std::string(64, 'b')), catalog(5), true, false, false, 5,
       "[artifact-trust] rejected changed catalog reusing manifestVersion 5"},
      {"reordered", reordered, catalog(5), true, false, false, 5,
       "[artifact-trust] rejected changed catalog reusing manifestVersion 5"},
  };
  for (auto& c : cases) {
    // Capturing has to begin before the choice is made, and a new capture per row keeps lines of
    // earlier rows out of the comparison.
    test::StderrLines err;
    auto r = trust::choose_trust_catalog(c.remote, c.cached);
    // Without this wait, the check for no lines could pass merely because a line had not arrived
    // yet.
    settle(err);
    auto lines = err.lines_with("[artifact-trust]");
    if (c.line.empty()) {
      EXPECT_TRUE(lines.empty()) << c.what;
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{c.line}) << c.what;
    }
    // Presence is asserted first because the checks below read either the error or the value, and
    // the wrong one is not there to read.
    ASSERT_EQ(r.has_value(), c.ok) << c.what;
    if (!c.ok) {
      EXPECT_EQ(r.error(), "no valid remote or cached trust catalog");
      continue;
    }
    EXPECT_EQ(r->from_remote, c.from_remote) << c.what;
    // In the rows that succeed, the cache is rewritten exactly when the published catalogue wins.
    // That includes equal content at version 5, where the published copy is still chosen.
    EXPECT_EQ(r->rewrite_cache, c.rewrite) << c.what;
    EXPECT_EQ(r->catalog.manifest_version, c.chosen) << c.what;
  }
}

TEST(TrustCache, WritesBytesExactlyAndReadsThemBack) {
  test::TempDir dir;
  // The test does not create the artifact-trust directory, so the write has to make it.
  const auto path = dir.path() / "artifact-trust" / "artifacts.json";
  // The blanks and the final newline would vanish if the catalogue were parsed and written out
  // again, so they prove that the raw text is stored.
  const std::string text = "  " + catalog_json(artifact_json("a")) + "\n";
  ASSERT_TRUE(trust::write_trust_cache(path, text));
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  // Replacing leaves no temporary file behind.
  ASSERT_TRUE(trust::write_trust_cache(path, text));
  // The directory must hold one entry, the cache file itself, after two writes to the same path.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
  EXPECT_TRUE(trust::read_trust_cache(path).has_value());
  EXPECT_FALSE(trust::read_trust_cache(dir.path() / "missing.json").has_value());
  // A bare file name has no parent directory, and the write reports an error for it.
  EXPECT_FALSE(trust::write_trust_cache("artifacts.json", text).has_value());
}

// Comparisons are case-sensitive for both id and file, as the Foo rows show. The integration entry
// has no version, so asking for 1.0.0 fails there instead of being ignored.
TEST(TrustLookup, MatchesIdFileAndVersionExactly) {
  auto c = *trust::validate_trust_catalog(
      catalog_json(artifact_json("integration:foo", "foo.zip") + "," +
                   artifact_json("game:g", "g.zip", "5", kSha, R"(,"version":"1.0.0")")));
  struct Case {
    const char* id;
    std::optional<std::string_view> file, version;
    bool found;
  } cases[] = {
      {"integration:foo", "foo.zip", std::nullopt, true},
      {"integration:foo", "Foo.zip", std::nullopt, false},
      {"integration:Foo", std::nullopt, std::nullopt, false},
      {"integration:foo", std::nullopt, "1.0.0", false},
      {"game:g", "g.zip", "1.0.0", true},
      {"game:g", "g.zip", "1.0.1", false},
      {"missing", std::nullopt, std::nullopt, false},
  };
  for (const auto& k : cases) {
    auto r = trust::find_trusted_artifact(c, k.id, k.file, k.version);
    EXPECT_EQ(r.has_value(), k.found) << k.id;
    if (!r) {
      // The error string is itself a UI message in text form, so it is parsed before its fields
      // are checked.
      auto msg = parse_ui_message_text(r.error());
      ASSERT_TRUE(msg);
      EXPECT_EQ((*msg)["code"], "rust.trust.artifactNotTrusted");
      // An untrusted artifact carries no debugId, unlike the integrity failures tested at the end
      // of this file.
      EXPECT_FALSE(msg->contains("debugId"));
    }
  }
}

// SHA-256 of "0123456789", upper case as a catalogue may write it.
trust::TrustedArtifact artifact_for(std::uint64_t size) {
  // The digest covers ten bytes, so a size of 10 is the one that can verify. The empty braces
  // leave the version unset.
  return {"a", "a.bin", size, "84D89877F0D4041EFB6BF91A16F0248F2FD573E6AF05C19F96BEDB9F882F7882", {}};
}

// An empty result from update means the chunk was accepted, which is why EXPECT_FALSE marks
// success here. Each block uses a new verifier, because the running byte count and hash belong to
// one download.
TEST(TrustVerifier, ChecksSizeWhileStreamingAndDigestAtTheEnd) {
  {
    trust::ArtifactVerifier v(artifact_for(10));
    EXPECT_FALSE(v.update("012345"));
    EXPECT_FALSE(v.update("6789"));
    // Chunks of 6 and 4 bytes fill the size exactly, so one more byte is refused during streaming,
    // before finish is called.
    EXPECT_EQ(v.update("x"), trust::TrustMismatch::TooLarge);
  }
  {
    trust::ArtifactVerifier v(artifact_for(10));
    EXPECT_FALSE(v.update("0123456789"));
    EXPECT_EQ(v.finish(), trust::VerifyOutcome::Verified);
  }
  {
    trust::ArtifactVerifier v(artifact_for(10));
    // Ten bytes again, with the last digit changed: the size agrees and the digest alone can
    // reveal the difference.
    EXPECT_FALSE(v.update("0123456788"));
    EXPECT_EQ(v.finish(), trust::VerifyOutcome::HashMismatch);
  }
  {
    trust::ArtifactVerifier v(artifact_for(10));
    // Nothing was fed, so 0 of 10 bytes arrived. The digest would differ too, but the size
    // mismatch is what gets reported.
    EXPECT_EQ(v.finish(), trust::VerifyOutcome::SizeMismatch);
  }
  {
    // A refused chunk is not hashed: what was accepted before still verifies.
    trust::ArtifactVerifier v(artifact_for(10));
    EXPECT_FALSE(v.update("01234"));
    EXPECT_EQ(v.update("5678901"), trust::TrustMismatch::TooLarge);
  }
}

TEST(TrustVerifier, MismatchMessagesCarryTheirCause) {
  struct Case {
    trust::TrustMismatch kind;
    const char* cause;
  } cases[] = {{trust::TrustMismatch::TooLarge, "download exceeded the trusted size"},
               {trust::TrustMismatch::SizeMismatch, "download size did not match the trusted size"},
               {trust::TrustMismatch::HashMismatch, "download SHA-256 did not match the trusted hash"}};
  for (const auto& c : cases) {
    // The capture must exist before mismatch_error runs, since that call writes the line examined
    // below.
    test::StderrLines err;
    auto msg = parse_ui_message_text(trust::mismatch_error(c.kind, "Mod"));
    ASSERT_TRUE(msg);
    EXPECT_EQ((*msg)["code"], "rust.trust.integrityCheckFailed");
    // The user's message is given the name alone, and the technical cause goes to the error
    // stream.
    EXPECT_EQ((*msg)["params"], (json{{"name", "Mod"}}));
    EXPECT_TRUE(msg->contains("debugId"));
    // The wait must come before index 0 is read, because the list could still be empty.
    ASSERT_TRUE(err.wait_count("[ui-i18n:", 1));
    EXPECT_NE(err.lines_with("[ui-i18n:")[0].find(c.cause), std::string::npos);
  }
}

}  // namespace
}  // namespace brimo
