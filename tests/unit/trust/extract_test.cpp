// Extraction of hostile and good archives made at test time: every archive either extracts exactly,
// or is refused, and nothing outside the destination changes whatever it holds.
#include "trust/extract.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <map>

#include "support/test_app.hpp"
#include "support/zip_writer.hpp"

namespace brimo {
namespace {

namespace fs = std::filesystem;
using test::ZipEntry;

// A file that cannot be opened reads as an empty string, so a check against non-empty text also
// proves that the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every path under `root` (links not followed) with its content or link target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  // symlink_status looks at the root itself without following it, and a missing root gives an
  // empty map instead of an exception from the iterator.
  if (!fs::exists(fs::symlink_status(root))) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = fs::relative(it->path(), root).string();
    // Links must be tested first, because is_regular_file follows them and would record the
    // target's content as if it were a file here.
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      out[rel] = slurp(it->path());
    } else {
      out[rel] = "<dir>";
    }
  }
  return out;
}

// Places the destination at work/dest and a victim file in the sibling directory outside, so the
// name ../../outside/victim.txt points exactly at it. The destination is not created, which lets
// tests check whether extraction made it.
class Extract : public ::testing::Test {
 protected:
  void SetUp() override {
    outside = tmp.path() / "outside";
    dest = tmp.path() / "work" / "dest";
    fs::create_directories(outside);
    fs::create_directories(dest.parent_path());
    std::ofstream(outside / "victim.txt") << "original";
  }
  // Writes the entries to an archive, extracts it, and compares the outside directory before and
  // after, so every test that calls this helper also checks for escapes. The default limit of 1 <<
  // 31 is 2 GiB.
  std::expected<void, std::string> extract(const std::vector<ZipEntry>& entries,
                                           std::uint64_t limit = 1ull << 31,
                                           std::uint64_t max_entries = trust::kMaxZipEntries) {
    const auto zip = tmp.path() / "work" / "a.zip";
    test::write_zip(zip, entries);
    before_outside = snapshot(outside);
    auto r = trust::extract_zip_safely(zip, dest, trust::ExtractLimits{limit, max_entries});
    // EXPECT is needed here, since ASSERT returns without a value and cannot be used in a function
    // that returns one.
    EXPECT_EQ(snapshot(outside), before_outside) << "something outside the destination changed";
    return r;
  }
  test::TempDir tmp;
  fs::path outside, dest;
  std::map<std::string, std::string> before_outside;
};

TEST_F(Extract, GoodArchiveExtractsByteForByte) {
  std::string big(3 << 20, '\0');
  // Varied bytes over 3 MiB make a lost, repeated or swapped block visible, which a constant fill
  // would hide.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  ASSERT_TRUE(extract({{"top.txt", "hello"},
                       {"empty/", ""},
                       {"a/b/deep.bin", big},
                       {"stored.txt", "as is", false},
                       {"run.sh", "#!/bin/sh\n", true, std::nullopt, 0100755}}));
  // No entry names a or a/b as directories, so they must be created for the deep file. Comparing
  // whole maps also catches extra files.
  EXPECT_EQ(snapshot(dest), (std::map<std::string, std::string>{{"a", "<dir>"},
                                                                {"a/b", "<dir>"},
                                                                {"a/b/deep.bin", big},
                                                                {"empty", "<dir>"},
                                                                {"run.sh", "#!/bin/sh\n"},
                                                                {"stored.txt", "as is"},
                                                                {"top.txt", "hello"}}));
  // The entry's mode 0100755 has to survive as execute permission on the file.
  EXPECT_EQ(::access((dest / "run.sh").c_str(), X_OK), 0);
}

TEST_F(Extract, EmptyArchiveCreatesTheDestination) {
  ASSERT_TRUE(extract({}));
  EXPECT_TRUE(fs::is_directory(dest));
}

TEST_F(Extract, NamesThatLeaveTheDestinationAreSkipped) {
  // Escaping names are passed over and the call still succeeds. The name with the NUL byte needs
  // its length of 21 spelled out (3 + 1 + 17), since a plain literal would end at the NUL.
  ASSERT_TRUE(extract({{"../victim.txt", "x"},
                       {"../../outside/victim.txt", "x"},
                       {"a/../../victim.txt", "x"},
                       {"a\\..\\..\\victim.txt", "x"},
                       {"..\\outside\\victim.txt", "x"},
                       {"/abs.txt", "x"},
                       {"\\root.txt", "x"},
                       {"\\\\host\\share\\unc.txt", "x"},
                       {"C:drive.txt", "x"},
                       {"c:\\drive2.txt", "x"},
                       {std::string("nul\0/../../victim.txt", 21), "x"},
                       {"d/../kept.txt", "kept"},
                       {"w\\win.txt", "win"}}));
  auto snap = snapshot(dest);
  EXPECT_EQ(snap.at("kept.txt"), "kept");
  EXPECT_EQ(snap.at("w/win.txt"), "win");
  // Directory d may exist or not, because d/../kept.txt resolves to kept.txt either way.
  for (const auto& [name, _] : snap)
    EXPECT_TRUE(name == "kept.txt" || name == "w" || name == "w/win.txt" || name == "d" ||
                name.starts_with("nul"))
        << name;
}

// Several rows put a harmless entry before the bad one, so an extractor that checked entries while
// writing them would leave a file behind. In the overflow row, 2^63 + 2^63 wraps to 0 in 64 bits,
// and the limit is set to the maximum so that the limit rule cannot be what refuses it.
TEST_F(Extract, RefusedBeforeAnythingIsWritten) {
  // Fifty MiB of zeros compress to very little, so the archive is small while its content far
  // exceeds the 1 MiB limit.
  std::string zeros(50u << 20, '\0');
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::uint64_t limit;
    std::uint64_t max_entries;
    std::string error;  // exact, or empty for any reader error
  } cases[] = {
      {"symbolic link entry",
       {{"ok.txt", "x"}, {"link", "/etc/passwd", false, std::nullopt, 0120777}},
       1ull << 31,
       trust::kMaxZipEntries,
       "Zip contains a symbolic link."},
      {"too many entries",
       {{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "d"}},
       1ull << 31,
       3,
       "Zip contains too many entries."},
      {"one byte past the limit",
       {{"a", std::string(60, 'a')}, {"b", std::string(41, 'b')}},
       100,
       trust::kMaxZipEntries,
       "Zip exceeds the trusted extraction limit."},
      {"bomb",
       {{"zeros.bin", zeros}},
       1u << 20,
       trust::kMaxZipEntries,
       "Zip exceeds the trusted extraction limit."},
      {"declared sizes overflow",
       {{"a", "x", true, 1ull << 63}, {"b", "y", true, 1ull << 63}},
       std::numeric_limits<std::uint64_t>::max(),
       trust::kMaxZipEntries,
       "Zip extracted size overflow."},
      {"encrypted entry",
       {{"plain.txt", "x"}, {"secret.txt", "y", true, std::nullopt, std::nullopt, true}},
       1ull << 31,
       trust::kMaxZipEntries,
       ""},
  };
  for (auto& c : cases) {
    auto r = extract(c.entries, c.limit, c.max_entries);
    ASSERT_FALSE(r.has_value()) << c.what;
    if (!c.error.empty()) {
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
    // The destination must not even be created. This also leaves the next row a clean start.
    EXPECT_FALSE(fs::exists(dest)) << c.what;
  }
}

TEST_F(Extract, EdgesOfTheLimitsPass) {
  // 60 + 40 bytes meet the limit of 100 exactly, where the 101 bytes of the earlier test are
  // refused. Three entries against a maximum of three pass in the same way.
  EXPECT_TRUE(extract({{"a", std::string(60, 'a')}, {"b", std::string(40, 'b')}}, 100));
  EXPECT_TRUE(extract({{"1", "a"}, {"2", "b"}, {"3", "c"}}, 1ull << 31, 3));
}

// The last number of each entry is a false declared size: 10 for 100000 bytes, then 5000 for 100.
// Checks on declared sizes cannot notice this, so the failure comes while inflating, and the
// partial file must be gone afterwards.
TEST_F(Extract, SizesThatLieFailAndLeaveNoEntryFile) {
  struct Case {
    const char* what;
    ZipEntry entry;
  } cases[] = {
      {"inflates past its size", {"big.txt", std::string(100000, 'z'), true, 10}},
      {"inflates short of its size", {"short.txt", std::string(100, 'z'), true, 5000}},
  };
  for (auto& c : cases) {
    fs::remove_all(dest);
    auto r = extract({c.entry});
    EXPECT_FALSE(r.has_value()) << c.what;
    EXPECT_FALSE(fs::exists(dest / c.entry.name)) << c.what;
  }
}

TEST_F(Extract, LinksPlantedInTheDestinationAreNeverFollowed) {
  fs::create_directories(dest);
  // The link stands in the middle of the entry's path, and following it would overwrite the
  // victim. Here the whole extraction fails.
  fs::create_directory_symlink(outside, dest / "sub");
  auto r = extract({{"sub/victim.txt", "overwritten"}});
  EXPECT_FALSE(r.has_value());

  // This removes the link itself and leaves its target alone.
  fs::remove(dest / "sub");
  fs::create_symlink(outside / "victim.txt", dest / "file.txt");
  // A hard link shares the victim's data, so writing into the existing file would change the
  // outside copy. Extraction must put a new file in its place, and the comparison in extract would
  // show otherwise.
  fs::create_hard_link(outside / "victim.txt", dest / "hard.txt");
  ASSERT_TRUE(extract({{"file.txt", "new"}, {"hard.txt", "new too"}}));
  EXPECT_EQ(slurp(dest / "file.txt"), "new");
  EXPECT_FALSE(fs::is_symlink(dest / "file.txt"));
  EXPECT_EQ(slurp(dest / "hard.txt"), "new too");
}

TEST_F(Extract, OverwritesFilesAndKeepsCaseDistinctNames) {
  fs::create_directories(dest);
  // The old text is longer than the new, so writing over it without truncating would leave a
  // visible tail.
  std::ofstream(dest / "a.txt") << "old content that is longer";
  // The two names differ in case alone, so this test needs a case-sensitive file system.
  ASSERT_TRUE(extract({{"a.txt", "new"}, {"A.txt", "upper"}}));
  EXPECT_EQ(slurp(dest / "a.txt"), "new");
  EXPECT_EQ(slurp(dest / "A.txt"), "upper");
}

TEST_F(Extract, UnreadableArchives) {
  auto r = trust::extract_zip_safely(tmp.path() / "missing.zip", dest, 1ull << 31);
  ASSERT_FALSE(r);
  // The prefix tells a file that cannot be opened from one that opens but is no archive, as in the
  // junk case below.
  EXPECT_TRUE(r.error().starts_with("Abrir zip: ")) << r.error();
  std::ofstream(tmp.path() / "junk.zip") << "not a zip at all";
  r = trust::extract_zip_safely(tmp.path() / "junk.zip", dest, 1ull << 31);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Ler zip: ")) << r.error();
  EXPECT_FALSE(fs::exists(dest));
}

TEST(ExtractNames, EnclosedNameAndLimit) {
  EXPECT_EQ(trust::enclosed_name("a/./b//c"), "a/b/c");
  EXPECT_EQ(trust::enclosed_name("a/../b"), "b");
  EXPECT_EQ(trust::enclosed_name("a\\b"), "a/b");
  // The second .. climbs above the starting directory, so there is no name to return, whereas
  // a/../b stays inside.
  EXPECT_FALSE(trust::enclosed_name("a/../../b"));
  // One byte gets the floor of 2 GiB, and 100000000 bytes get 100 times their size. For the
  // largest input that product would overflow 64 bits, and the result is the cap of 512 GiB.
  EXPECT_EQ(trust::extraction_limit(1), 2'147'483'648ull);
  EXPECT_EQ(trust::extraction_limit(100'000'000), 10'000'000'000ull);
  EXPECT_EQ(trust::extraction_limit(std::numeric_limits<std::uint64_t>::max()), 549'755'813'888ull);
}

}  // namespace
}  // namespace brimo
