// The sound commands through the command frame, with the recording output and dialogs answered by
// the test: play keys and overlap, the folder's listing, import, rename and delete.
#include <gtest/gtest.h>

#include <set>

#include "app/command_table.hpp"
#include "audio/playback.hpp"
#include "audio/playback_state.hpp"
#include "core/ui_message.hpp"
#include "session/session.hpp"
#include "support/fake_file_dialogs.hpp"
#include "support/recording_output.hpp"
#include "support/sound_fixtures.hpp"
#include "support/stderr_lines.hpp"
#include "support/test_app.hpp"

namespace brimo {
namespace {

namespace fs = std::filesystem;

// Turns any result into one comparable string: "<ok>" for success, the code of a structured
// message, or the raw text marked as plain. A failed comparison then prints what really came back.
std::string code_of(const shell::CommandResult& r) {
  if (r) return "<ok>";
  auto m = parse_ui_message_text(r.error());
  return m ? (*m)["code"].get<std::string>() : "<plain:" + r.error() + ">";
}
// Needs a failure whose text parses as a UI message, since neither step is checked; the tests
// compare code_of first.
json params_of(const shell::CommandResult& r) { return (*parse_ui_message_text(r.error()))["params"]; }

// Each test starts signed in, with its own temporary folder, playback state, recording output and
// scripted dialogs. Tests send commands through call and then look at the answer, the files, the
// registered keys or the recorded streams.
class AudioCommands : public ::testing::Test {
 protected:
  AudioCommands() {
    // The fixture keeps shared pointers to what it registers, so sign_out and keys work on the
    // same objects as the commands.
    app.states().manage(auth);
    app.states().manage(playback);
    std::lock_guard l(auth->mutex);
    auth->session = Session{"access", "refresh", UserInfo{"u1", "streamer@example.com", std::nullopt}};
  }
  shell::CommandResult call(const std::string& name, json args) {
    auto a = test::invoke_and_wait(commands::command_table(), app, name, std::move(args),
                                   std::chrono::seconds(30));
    EXPECT_TRUE(a.handled) << name;
    // A command that gives no answer in time becomes an ordinary error, so the caller's comparison
    // fails instead of reading an empty result.
    if (!a.result) return std::unexpected(std::string("no answer"));
    return *a.result;
  }
  void sign_out() {
    std::lock_guard l(auth->mutex);
    auth->session.reset();
  }
  // Gives the path only. Nothing exists there until a test or a command creates it, which the
  // signed-out test relies on.
  fs::path global() { return tmp.path() / "audios" / "global"; }
  json play_args(const std::string& file, json extra = json::object()) {
    json a = {{"filename", file}, {"scope", "global"}, {"profileId", ""}, {"volume", 100}};
    // update overwrites keys that are already there, so a test can replace a default, such as
    // volume 100, as well as add fnId or overlap.
    a.update(extra);
    return a;
  }
  std::set<std::string> keys() {
    // The keys are copied under the mutex, so a test compares a snapshot and not a map that a
    // command may be changing.
    std::lock_guard l(playback->mutex);
    std::set<std::string> k;
    for (const auto& [key, _] : playback->stop_flags) k.insert(key);
    return k;
  }

  // Members are built in this order and destroyed in reverse: app needs the path of tmp, and the
  // scripted dialogs and the recording output go away before the states, the app and the folder
  // do.
  test::TempDir tmp;
  test::FakeApp app{tmp.path()};
  std::shared_ptr<AuthState> auth = std::make_shared<AuthState>();
  std::shared_ptr<AudioPlaybackState> playback = std::make_shared<AudioPlaybackState>();
  test::ScopedRecordingOutput out{true};
  test::ScopedFakeDialogs dialogs;
};

TEST_F(AudioCommands, SignedOutEveryCommandFailsBeforeTouchingAnything) {
  sign_out();
  const std::pair<std::string, json> calls[] = {
      {"play_audio", play_args("a.wav")},
      {"preview_audio_url", {{"soundUrl", "http://127.0.0.1:1/a.mp3"}}},
      {"list_audios", {{"scope", "global"}, {"profileId", ""}}},
      {"import_audio", {{"scope", "global"}, {"profileId", ""}, {"dialogTitle", "t"}, {"filterName", "f"}}},
      {"rename_audio", {{"oldFilename", "a"}, {"newFilename", "b"}, {"scope", "global"}, {"profileId", ""}}},
      {"delete_audio", {{"filename", "a"}, {"scope", "global"}, {"profileId", ""}}},
      {"search_myinstants", {{"query", "x"}}},
      {"download_myinstants",
       {{"soundUrl", "http://127.0.0.1:1/a.mp3"}, {"scope", "global"}, {"profileId", ""}}},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(code_of(call(name, args)), "rust.auth.required") << name;
  // Resolving a library folder creates it, so its absence shows that the session is checked before
  // any path is worked out.
  EXPECT_FALSE(fs::exists(tmp.path() / "audios"));
  EXPECT_TRUE(dialogs->calls().empty());
  EXPECT_TRUE(keys().empty());
}

// A refused sound's thread has already woken and may have opened the device: it closes it unused, and
// neither plays nor logs anything.
TEST_F(AudioCommands, PlayRefusesNamesOutsideTheLibrary) {
  // The file really exists one level above the global folder, so "../x.mp3" and the absolute path
  // point at a playable sound. Their refusal therefore comes from the form of the name, not from a
  // missing file.
  test::write_tone(tmp.path() / "audios" / "x.mp3", test::Tone{.kind = test::SoundKind::Mp3});
  test::StderrLines err;
  // "none.wav" is the exception in this list: a plain name with no file behind it, which gets the
  // same code as the names that lead outside.
  for (const std::string& name : std::vector<std::string>{
           "..\\x.mp3", "sub/x.mp3", (tmp.path() / "audios" / "x.mp3").string(), "../x.mp3", "none.wav"}) {
    auto r = call("play_audio", play_args(name));
    EXPECT_EQ(code_of(r), "rust.audio.notFound") << name;
    EXPECT_EQ(params_of(r), (json{{"name", name}}));
  }
  // The profile id holds a space. No a.wav exists either, yet the answer is about the id, so the
  // folder is settled before the file is looked for.
  EXPECT_EQ(code_of(call("play_audio", play_args("a.wav", {{"scope", "profile"}, {"profileId", "a b"}}))),
            "rust.storage.invalidProfileId");
  EXPECT_TRUE(keys().empty());  // failures leave the map untouched
  // A volume given as text is refused rather than converted to a number.
  auto mistyped = call("play_audio", play_args("a.wav", {{"volume", "80"}}));
  EXPECT_FALSE(mistyped);
  // A sound played after them is the only one heard, and the log stays empty.
  test::write_tone(global() / "tone.wav", test::Tone{.seconds = 0.02});
  ASSERT_EQ(call("play_audio", play_args("tone.wav")).value(), nullptr);
  ASSERT_TRUE(out->wait_ended(1));
  EXPECT_EQ(out->streams().size(), 1u);
  EXPECT_TRUE(err.lines_with("[audio] ").empty());
}

TEST_F(AudioCommands, PlayKeysAndOverlap) {
  test::write_tone(global() / "long.wav", test::Tone{.seconds = 1});
  // One second of the tone at 44100 samples per second. A stream of this length that was not
  // dropped was played to its end.
  const std::size_t whole = 44100;
  // fnId absent and null share "__default__"; overlap absent and null count as false.
  ASSERT_EQ(call("play_audio", play_args("long.wav")).value(), nullptr);
  // The first sound must be under way before the next call. Otherwise it could be stopped before
  // it opened a stream, and stream 0 would belong to the second sound.
  ASSERT_TRUE(out->wait_samples(0, 1));
  ASSERT_EQ(call("play_audio", play_args("long.wav", {{"fnId", nullptr}, {"overlap", nullptr}})).value(),
            nullptr);
  ASSERT_TRUE(out->wait_ended(1));
  EXPECT_TRUE(out->stream(0).dropped);
  // "" is a key of its own; an overlapping sound is not registered at all.
  ASSERT_EQ(call("play_audio", play_args("long.wav", {{"fnId", ""}, {"overlap", false}})).value(), nullptr);
  ASSERT_EQ(call("play_audio", play_args("long.wav", {{"fnId", "f"}, {"overlap", true}})).value(), nullptr);
  EXPECT_EQ(keys(), (std::set<std::string>{"__default__", ""}));
  // Two later sounds of "f" without overlap: the second stops the first, neither stops the overlapping one.
  ASSERT_EQ(call("play_audio", play_args("long.wav", {{"fnId", "f"}})).value(), nullptr);
  ASSERT_EQ(call("play_audio", play_args("long.wav", {{"fnId", "f"}})).value(), nullptr);
  // Six sounds were started, but only five streams are certain: two for "__default__", one for "",
  // the overlapping "f" and the last "f".
  ASSERT_TRUE(out->wait_opened(5));
  // The first "f" may open its stream late, or never when its flag was set before it started.
  for (std::size_t n = 0; n != out->streams().size();) {
    n = out->streams().size();
    ASSERT_TRUE(out->wait_ended(n, std::chrono::seconds(20)));
  }
  std::size_t played_whole = 0;
  // Counts over all streams, because the sounds' threads decide in which order the later ones
  // open. A stopped sound falls out by its length or its dropped flag.
  for (const auto& s : out->streams()) played_whole += s.samples.size() == whole && !s.dropped ? 1 : 0;
  // The second "__default__", the "" one, the overlapping "f" and the last "f".
  EXPECT_EQ(played_whole, 4u);
}

TEST_F(AudioCommands, AVolumePastTheFloatRangeSaturates) {
  test::write_tone(global() / "tone.wav", test::Tone{.seconds = 0.05});
  // 1e300 is a valid double but lies far beyond the largest float, about 3.4e38.
  ASSERT_EQ(call("play_audio", play_args("tone.wav", {{"volume", 1e300}})).value(), nullptr);
  ASSERT_TRUE(out->wait_ended(1));
  auto s = out->stream(0);
  // 0.05 seconds at 44100 samples per second make 2205 samples, so the sound is played in full.
  EXPECT_EQ(s.samples.size(), 2205u);
  // The highest value of a signed 16-bit sample.
  EXPECT_EQ(s.peak(), 32767);
  EXPECT_GT(s.samples[10], 0);  // the tone's first half-wave is positive: saturated, not wrapped
}

TEST_F(AudioCommands, ARefusedThreadIsAClearError) {
  test::write_tone(global() / "tone.wav", test::Tone{.seconds = 0.05});
  audio::playback_detail::refuse_threads(true);
  auto r = call("play_audio", play_args("tone.wav"));
  // Switched back before any check, so that the refusal does not carry over into later tests.
  audio::playback_detail::refuse_threads(false);
  EXPECT_EQ(code_of(r), "rust.audio.playFailed");
  // debugId sits at the top of the message, beside the code, and not inside params.
  EXPECT_TRUE(parse_ui_message_text(r.error())->contains("debugId"));
  EXPECT_TRUE(out->streams().empty());
}

TEST_F(AudioCommands, PlayOfAFolderNameRegistersAndPlaysNothing) {
  // A folder whose name looks like a sound passes the check on the name and fails only when it is
  // opened as a file.
  fs::create_directories(global() / "dir.mp3");
  test::StderrLines err;
  EXPECT_EQ(call("play_audio", play_args("dir.mp3", {{"fnId", "k"}})).value(), nullptr);
  // The null answer and the key say that the sound was accepted, not that anything was heard.
  EXPECT_EQ(keys(), (std::set<std::string>{"k"}));
  // The sound's thread logs the refusal after the answer; it is waited for here, not in a later test.
  EXPECT_TRUE(err.wait_count("[audio] ", 1));
}

// The file opens on the calling thread and the device on the sound's: the answer stays null, the log
// has one line naming the file, and a file that does not decode is the reason even with no device.
TEST_F(AudioCommands, PlayOfWhatCannotPlayAnswersAndLogsOnce) {
  test::put(global() / "page.mp3", "<!doctype html><html><body>not a sound</body></html>");
  fs::create_directories(global() / "dir.mp3");
  test::write_tone(global() / "tone.wav", test::Tone{.seconds = 0.05});
  struct Case {
    const char* file;
    bool no_device;
    const char* why;
  };
  // page.mp3 stands here with and without a device, and the logged reason must stay the same.
  // tone.wav is the one file that decodes, so only there is the missing device the reason.
  const Case cases[] = {
      {"page.mp3", false, "not a sound file"},
      {"page.mp3", true, "not a sound file"},
      {"dir.mp3", false, "not a regular file"},
      {"tone.wav", true, "no card"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.no_device ? " with no device" : ""));
    // The output is shared by all rows, so each row sets or clears the failure for itself.
    out->fail_opens(c.no_device ? std::optional<std::string>("no card") : std::nullopt);
    // A new capture for each row, so the count of one line covers this row alone.
    test::StderrLines err;
    EXPECT_EQ(call("play_audio", play_args(c.file, {{"fnId", "k"}})).value(), nullptr);
    ASSERT_TRUE(err.wait_count("[audio] ", 1));
    auto lines = err.lines_with("[audio] ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.file), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.why), std::string::npos) << lines[0];
  }
  EXPECT_TRUE(out->streams().empty());
}

TEST_F(AudioCommands, ListShowsAudioFilesInByteOrder) {
  // Five entries must stay out of the listing: this folder, notes.txt, the file named just "mp3",
  // and the link with no target make four, and the remaining one is the link's missing target
  // itself.
  fs::create_directories(global() / "x.mp3");
  test::put(global() / "b.WAV", std::string(2048, 'x'));
  test::put(global() / "A.mp3", std::string(1023, 'x'));
  test::put(global() / "a.flac", std::string(1024, 'x'));
  test::put(global() / "notes.txt", "x");
  test::put(global() / "mp3", "x");
  fs::create_symlink(global() / "gone.wav", global() / "broken.wav");
  // Sizes are cut to whole kilobytes: 1023 bytes give 0, 1024 give 1 and 2048 give 2. In byte
  // order the capital "A" comes before "a", and the extension matches in either case.
  ordered_json expected = ordered_json::parse(
      R"([{"filename":"A.mp3","size_kb":0},{"filename":"a.flac","size_kb":1},{"filename":"b.WAV","size_kb":2}])");
  EXPECT_EQ(call("list_audios", {{"scope", "global"}, {"profileId", ""}}).value(), expected);
  EXPECT_EQ(call("list_audios", {{"scope", "profile"}, {"profileId", "p1"}}).value(), ordered_json::array());
  // Listing is not purely a read: asking for a profile's sounds creates its folder, even when the
  // list is empty.
  EXPECT_TRUE(fs::is_directory(tmp.path() / "audios" / "p1"));
}

TEST_F(AudioCommands, ImportCopiesUnderAFreeCleanedName) {
  test::TempDir src;
  fs::path chosen = src.path() / "My Sound (1).MP3";
  test::write_tone(chosen, test::Tone{.kind = test::SoundKind::Mp3});
  std::string before = test::slurp(chosen);
  // The space and both brackets of the chosen name become "_", which gives exactly this name. As
  // it is taken, the copy gets "-1" before the extension, so the name is cleaned first and made
  // free afterwards.
  test::put(global() / "My_Sound__1_.MP3", "taken");
  dialogs->push_answer(std::optional<fs::path>(chosen));
  json args = {{"scope", "global"}, {"profileId", ""}, {"dialogTitle", "Import"}, {"filterName", "Sounds"}};
  auto r = call("import_audio", args);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["filename"], "My_Sound__1_-1.MP3");
  EXPECT_EQ((*r)["size_kb"], before.size() / 1024);
  EXPECT_EQ(test::slurp(global() / "My_Sound__1_-1.MP3"), before);
  // Import copies, so the chosen file must still be there unchanged.
  EXPECT_EQ(test::slurp(chosen), before);
  auto asked = dialogs->calls().at(0).request;
  EXPECT_EQ(asked.title, "Import");
  EXPECT_EQ(asked.filter_name, "Sounds");
  EXPECT_EQ(asked.more_extensions, (std::vector<std::string>{"mp3", "wav", "ogg", "flac"}));

  // Closing the dialog: the plain "cancelled", and the folder is not even resolved.
  auto cancelled = call(
      "import_audio", {{"scope", "profile"}, {"profileId", "p2"}, {"dialogTitle", "t"}, {"filterName", "f"}});
  // No answer was queued for this call, which the fake treats as a closed dialog.
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "cancelled");
  EXPECT_FALSE(fs::exists(tmp.path() / "audios" / "p2"));

  dialogs->push_answer(std::unexpected(std::string("no display")));
  EXPECT_EQ(code_of(call("import_audio", args)), "rust.audio.dialogFailed");
  // The dialog succeeds here but names a file that does not exist, so the failure belongs to the
  // copy and not to the dialog.
  dialogs->push_answer(std::optional<fs::path>(src.path() / "vanished.wav"));
  EXPECT_EQ(code_of(call("import_audio", args)), "rust.audio.copyFailed");
}

TEST_F(AudioCommands, RenameKeepsTheExtensionAndNeverReplaces) {
  struct Case {
    std::string old_name, new_name, answer;  // answer empty: refused with the code below
    std::string code = "";
  };
  // A typed extension is kept only when it equals the old one, ignoring case: "Intro.MP3" stays,
  // while "intro.wav" becomes "intro.wav.mp3". An added extension is in lower case, as "Clip.MP3"
  // to "x.mp3" shows. Renaming a file to its own name gives "clip.mp3", not "clip-1.mp3".
  const Case cases[] = {
      {"clip.mp3", "  intro theme  ", "intro_theme.mp3"},
      {"clip.mp3", "Intro.MP3", "Intro.MP3"},
      {"clip.mp3", "intro.wav", "intro.wav.mp3"},
      {"Clip.MP3", "x", "x.mp3"},
      {"clip.mp3", "clip", "clip.mp3"},
      {"clip.mp3", "taken", "taken-1.mp3"},
      {"clip.mp3", "...", "", "rust.audio.invalidRename"},
      {"clip.mp3", "   ", "", "rust.audio.invalidRename"},
      {"../clip.mp3", "x", "", "rust.audio.notFound"},
      {"a\\clip.mp3", "x", "", "rust.audio.notFound"},
      {"none.mp3", "x", "", "rust.audio.notFound"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.old_name + " -> " + c.new_name);
    // Starts each row from an empty folder, since a file left by an earlier rename would take a
    // name and change the answer.
    fs::remove_all(global());
    test::put(global() / (c.old_name == "Clip.MP3" ? "Clip.MP3" : "clip.mp3"), "sound");
    test::put(global() / "taken.mp3", "other");
    auto r = call(
        "rename_audio",
        {{"oldFilename", c.old_name}, {"newFilename", c.new_name}, {"scope", "global"}, {"profileId", ""}});
    if (c.answer.empty()) {
      EXPECT_EQ(code_of(r), c.code);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.answer);
    EXPECT_EQ(test::slurp(global() / c.answer), "sound");
    // Checked for every successful row, as it is the neighbour that a careless rename would
    // overwrite.
    EXPECT_EQ(test::slurp(global() / "taken.mp3"), "other");
  }
}

TEST_F(AudioCommands, DeleteRemovesOnlyALibraryFile) {
  test::TempDir outside;
  test::put(outside.path() / "keep.mp3", "keep");
  test::put(global() / "a.mp3", "a");
  fs::create_directories(global() / "dir.mp3");
  auto del = [&](const std::string& name) {
    return call("delete_audio", {{"filename", name}, {"scope", "global"}, {"profileId", ""}});
  };
  EXPECT_EQ(del("a.mp3").value(), nullptr);
  EXPECT_FALSE(fs::exists(global() / "a.mp3"));
  // The wanted end state already holds, so deleting twice is not an error.
  EXPECT_EQ(del("a.mp3").value(), nullptr);  // gone already: no failure
  for (const std::string& name :
       std::vector<std::string>{"../../keep.mp3", (outside.path() / "keep.mp3").string(), "..", "x\\y"})
    EXPECT_EQ(del(name).value(), nullptr) << name;
  // Refused names are answered with null just like a real deletion, so the answers prove nothing.
  // The absolute path above points at this file, and only its survival shows that it was left
  // alone.
  EXPECT_EQ(test::slurp(outside.path() / "keep.mp3"), "keep");
  // The name is a plain one inside the library, but it belongs to a folder, so the command reports
  // a failure instead of removing it.
  auto dir = del("dir.mp3");
  EXPECT_EQ(code_of(dir), "rust.audio.deleteFileFailed");
  EXPECT_EQ(params_of(dir), (json{{"name", "dir.mp3"}}));
  EXPECT_TRUE(fs::is_directory(global() / "dir.mp3"));
}

}  // namespace
}  // namespace brimo
