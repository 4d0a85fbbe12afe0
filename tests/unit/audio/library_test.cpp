// The library's folders, plain names, free names, file-name cleaning and creation that never replaces.
#include "audio/library.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "core/ui_message.hpp"
#include "support/test_app.hpp"

namespace brimo::audio {
namespace {

namespace fs = std::filesystem;

// Every unstructured error becomes the same "<plain>", so the tests can tell the two sorts apart
// without pinning the wording.
std::string code_of(const std::string& error) {
  auto m = parse_ui_message_text(error);
  return m ? (*m)["code"].get<std::string>() : "<plain>";
}

TEST(AudioLibraryDir, ScopesAndProfileIds) {
  struct Case {
    std::string scope, profile, folder;  // folder empty: refused with the invalid-profile-id message
  };
  // Only the exact lower-case scope "global" ignores the profile id, even "../x". "Global" and
  // "GLOBAL" are handled like "profile" and use the id. A profile called "global" lands in the
  // shared folder. Empty ids and ids with dots, separators, a colon, a space or a non-ASCII letter
  // are refused.
  const Case cases[] = {
      {"global", "", "global"}, {"global", "../x", "global"},    {"Global", "profile-42", "profile-42"},
      {"GLOBAL", "p_1", "p_1"}, {"profile", "global", "global"}, {"profile", "", ""},
      {"profile", "..", ""},    {"profile", "a/b", ""},          {"profile", "a\\b", ""},
      {"profile", "C:", ""},    {"profile", "a b", ""},          {"profile", "\xC3\xA9", ""},
  };
  for (const auto& c : cases) {
    test::TempDir tmp;
    test::FakeApp app(tmp.path());
    auto r = audio_library_dir(app, c.scope, c.profile);
    SCOPED_TRACE(c.scope + " / " + c.profile);
    if (c.folder.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(code_of(r.error()), "rust.storage.invalidProfileId");
      // The id is checked before anything is created, so a refusal leaves no folder behind.
      EXPECT_FALSE(fs::exists(tmp.path() / "audios"));
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, tmp.path() / "audios" / c.folder);
    EXPECT_TRUE(fs::is_directory(*r));
    // Exactly one entry, so no second folder was made along the way, for instance from the ignored
    // id.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path() / "audios"), fs::directory_iterator()), 1);
    EXPECT_EQ(audio_library_dir(app, c.scope, c.profile).value(), *r);  // a second call answers the same
  }
}

TEST(AudioLibraryDir, UnresolvableOrBlockedFolderIsAPlainError) {
  test::FakeApp no_home;
  auto r = audio_library_dir(no_home, "global", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(code_of(r.error()), "<plain>");

  test::TempDir tmp;
  // A regular file already has the name of the parent folder, so the folder cannot be created.
  test::put(tmp.path() / "audios", "a file in the way");
  test::FakeApp app(tmp.path());
  auto blocked = audio_library_dir(app, "global", "");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(code_of(blocked.error()), "<plain>");
}

TEST(AudioFileNames, PlainNames) {
  // Dots are refused only when they are the whole name, "." or "..".
  for (std::string_view n : {"a.mp3", "..a", "a..b.wav", "é.ogg"}) EXPECT_TRUE(is_plain_file_name(n)) << n;
  // The last entry gives its length, because a string_view made from the bare literal would end at
  // the null and test just "a".
  for (std::string_view n :
       {std::string_view(""), std::string_view("."), std::string_view(".."), std::string_view("a/b.mp3"),
        std::string_view("a\\b.mp3"), std::string_view("C:a.mp3"), std::string_view("/a.mp3"),
        std::string_view("a\0b", 3)})
    EXPECT_FALSE(is_plain_file_name(n)) << n;
}

TEST(AudioFileNames, FreeNames) {
  struct Case {
    std::vector<std::string> present;
    std::string wanted, answer;
  };
  // The number goes before the last dot, and a leading dot does not start an extension:
  // "archive.tar-1.gz" but ".hidden-1". The lowest free number wins, so a gap is filled, and a
  // "-1" already in the name is not counted up but followed by another.
  const Case cases[] = {
      {{}, "boom.mp3", "boom.mp3"},
      {{"boom.mp3"}, "boom.mp3", "boom-1.mp3"},
      {{"boom.mp3", "boom-1.mp3"}, "boom.mp3", "boom-2.mp3"},
      {{"a.mp3", "a-2.mp3"}, "a.mp3", "a-1.mp3"},
      {{"a-1.mp3"}, "a-1.mp3", "a-1-1.mp3"},
      {{"readme"}, "readme", "readme-1"},
      {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar-1.gz"},
      {{".hidden"}, ".hidden", ".hidden-1"},
      {{"x."}, "x.", "x-1."},
      {{"x.mp3/"}, "x.mp3", "x-1.mp3"},  // a folder of that name is taken
  };
  for (const auto& c : cases) {
    test::TempDir tmp;
    for (const auto& p : c.present) {
      // A trailing slash in the table marks a folder; it is cut off before the folder is made.
      if (p.ends_with('/'))
        fs::create_directory(tmp.path() / p.substr(0, p.size() - 1));
      else
        test::put(tmp.path() / p, "x");
    }
    EXPECT_EQ(unique_file_path(tmp.path(), c.wanted), tmp.path() / c.answer) << c.wanted;
  }
}

TEST(AudioFileNames, NameFromAddressAndCleaning) {
  // Takes what follows the last slash as it stands: the query stays and %20 is not decoded. An
  // address that ends in a slash gives an empty name.
  const std::pair<std::string, std::string> from_url[] = {
      {"https://s.example/sounds/vine-boom.mp3", "vine-boom.mp3"},
      {"https://s.example/play?id=7", "play?id=7"},
      {"https://s.example/media/", ""},
      {"clip.mp3", "clip.mp3"},
      {"https://s.example/my%20clip.mp3", "my%20clip.mp3"},
  };
  for (const auto& [u, n] : from_url) EXPECT_EQ(sound_file_name_from_url(u), n) << u;

  // Letters and digits of other scripts stay, as do "-", "." and "_". Anything else becomes one
  // "_" for each character, not for each byte, so the four-byte emoji gives a single one.
  const std::pair<std::string, std::string> cleaned[] = {
      {"My Sound (1).MP3", "My_Sound__1_.MP3"},
      {"my%20clip.mp3", "my_20clip.mp3"},
      {"clip.mp3?dl=1", "clip.mp3_dl_1"},
      {"\xC3\xA9\xC3\x9F\xE6\x97\xA5\xC2\xB2-._", "\xC3\xA9\xC3\x9F\xE6\x97\xA5\xC2\xB2-._"},  // é ß 日 ²
      {"a/b\\c:d*e", "a_b_c_d_e"},
      {"\xF0\x9F\x98\x80x\t", "_x_"},  // an emoji and a control: one "_" each
      {"", ""},
  };
  for (const auto& [in, out] : cleaned) EXPECT_EQ(sanitize_file_name(in), out) << in;

  // The byte FF cannot occur in UTF-8, so it is replaced by U+FFFD, which is written as the three
  // bytes EF BF BD.
  EXPECT_EQ(lossy_text("a\xFF.mp3"), "a\xEF\xBF\xBD.mp3");
  for (std::string_view n : {"A.MP3", "x.flac", "a.b.ogg", "s.Wav"}) EXPECT_TRUE(has_audio_extension(n)) << n;
  // A name needs something before the dot, so ".mp3" fails. "clip.mp3_dl_1" is what cleaning makes
  // of "clip.mp3?dl=1" above, and it no longer counts as a sound.
  for (std::string_view n : {"mp3", ".mp3", "a.txt", "clip.mp3_dl_1", "a."})
    EXPECT_FALSE(has_audio_extension(n)) << n;
}

TEST(AudioFileCreation, NeverReplacesAnEntryOrFollowsALink) {
  test::TempDir tmp, outside;
  test::put(tmp.path() / "boom.mp3", "old");
  // A link planted at the next free name points outside the library and must not be written through.
  fs::path target = outside.path() / "victim";
  // The link's target does not exist, so a check that follows links would report the name as free.
  fs::create_symlink(target, tmp.path() / "boom-1.mp3");
  auto r = create_file_with(tmp.path(), "boom.mp3", "new");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->path, tmp.path() / "boom-2.mp3");
  EXPECT_EQ(test::slurp(tmp.path() / "boom.mp3"), "old");
  EXPECT_EQ(test::slurp(r->path), "new");
  EXPECT_FALSE(fs::exists(target));
  // Nothing else is left behind: no temporary.
  std::set<std::string> names;
  // The link counts as an entry of its own here and must still be in place.
  for (const auto& e : fs::directory_iterator(tmp.path())) names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"boom.mp3", "boom-1.mp3", "boom-2.mp3"}));
}

TEST(AudioFileCreation, ConcurrentCreatorsGetDistinctNames) {
  test::TempDir tmp;
  constexpr int kCreators = 8;
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread writes only its own element, so no lock is
  // needed.
  std::vector<fs::path> made(kCreators);
  for (int i = 0; i < kCreators; ++i)
    threads.emplace_back(
        [&, i] { made[i] = create_file_with(tmp.path(), "a.mp3", std::to_string(i)).value().path; });
  for (auto& t : threads) t.join();
  std::set<fs::path> distinct(made.begin(), made.end());
  EXPECT_EQ(distinct.size(), std::size_t{kCreators});
  // Each file holds its creator's number, so no creator wrote over another's file.
  for (int i = 0; i < kCreators; ++i) EXPECT_EQ(test::slurp(made[i]), std::to_string(i));
}

TEST(AudioFileCreation, CopyRefusesWhatIsNotARegularFile) {
  test::TempDir tmp;
  fs::path fifo = tmp.path() / "pipe.mp3";
  // Opening a pipe for reading normally blocks until someone writes, so a plain open would hang
  // the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto r = create_file_copy(tmp.path(), "x.mp3", fifo);  // must not wait for a writer
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CreateFailure::Source);
  EXPECT_FALSE(fs::exists(tmp.path() / "x.mp3"));
}

TEST(AudioFileCreation, RenameNeverReplaces) {
  test::TempDir tmp;
  test::put(tmp.path() / "a.mp3", "a");
  test::put(tmp.path() / "b.mp3", "b");
  auto r = rename_without_replacing(tmp.path() / "a.mp3", "b.mp3");
  ASSERT_TRUE(r) << r.error();
  // The new name carries no folder: the file stays beside the old one, and since "b.mp3" is taken
  // it gets the next free name.
  EXPECT_EQ(*r, tmp.path() / "b-1.mp3");
  EXPECT_EQ(test::slurp(tmp.path() / "b.mp3"), "b");
  EXPECT_EQ(test::slurp(*r), "a");
}

}  // namespace
}  // namespace brimo::audio
