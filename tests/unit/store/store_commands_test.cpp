// The store commands through the command frame: key/value access, profiles, deletion of a profile's
// data, and export and import of the profile configuration file with dialogs answered by the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>

#include "app/command_table.hpp"
#include "store/app_store.hpp"
#include "core/fs.hpp"
#include "store/profile_config.hpp"
#include "session/session.hpp"
#include "core/ui_message.hpp"
#include "support/fake_file_dialogs.hpp"
#include "support/test_app.hpp"

namespace brimo {
namespace {

namespace stdfs = std::filesystem;

using test::put;
using test::slurp;

// The code of an error answer that is a ui-message, or "<plain>" / "<ok>".
std::string code_of(const shell::CommandResult& r) {
  // Success is tested first because error() may only be called on a failed result.
  if (r) return "<ok>";
  auto m = parse_ui_message_text(r.error());
  return m ? (*m)["code"].get<std::string>() : "<plain>";
}

// Success and plain error text both give false, so a test that expects false should also check the
// code.
bool has_debug_id(const shell::CommandResult& r) {
  if (r) return false;
  auto m = parse_ui_message_text(r.error());
  return m && m->contains("debugId");
}

// Gives each test its own directory, store, signed-in session and scripted dialogs. Tests act
// through call() and then look at the files with disk() or at the store itself, so that an answer
// and its effect are checked separately.
class StoreCommands : public ::testing::Test {
 protected:
  // The body runs after the members below are built, so store and auth already exist when they are
  // handed to the app, where the commands look them up. The session is set under its mutex, as the
  // commands may read it from other threads.
  StoreCommands() {
    app.states().manage(store);
    app.states().manage(auth);
    std::lock_guard l(auth->mutex);
    auth->session = Session{"access", "refresh", UserInfo{"u1", "streamer@example.com", std::nullopt}};
  }

  // Sends one command and blocks for its answer, at most 30 seconds. A command that never answers
  // is recorded as a failure and turned into an ordinary error, so the caller does not dereference
  // an empty result.
  shell::CommandResult call(const std::string& name, json args) {
    auto a = test::invoke_and_wait(commands::command_table(), app, name, std::move(args), std::chrono::seconds(30));
    EXPECT_TRUE(a.handled) << name;
    if (!a.result) {
      ADD_FAILURE() << name << " did not answer";
      return std::unexpected(std::string("no answer"));
    }
    return *a.result;
  }
  // Leaves the AuthState registered and empties only its session, which is the state the commands
  // see after a sign-out.
  void sign_out() {
    std::lock_guard l(auth->mutex);
    auth->session.reset();
  }
  // Export and import take the same three arguments, so one helper serves both.
  json args(const std::string& profile) {
    return {{"profileId", profile}, {"dialogTitle", "Export profile configuration"}, {"filterName", "Brimo profile"}};
  }
  // Reads the file itself and not the store's memory, which shows whether a change really reached
  // the disk. An absent file gives no value.
  std::optional<json> disk(const std::string& file) { return read_store_file(tmp.path() / "store" / file); }

  // Declared first because app and store are built from its path; members are destroyed in reverse
  // order, so the directory outlives both.
  test::TempDir tmp;
  test::FakeApp app{tmp.path()};
  std::shared_ptr<AppStore> store = new_app_store(tmp.path());
  std::shared_ptr<AuthState> auth = std::make_shared<AuthState>();
  // Each push_answer serves one dialog. With nothing queued, a dialog behaves as if the user had
  // cancelled it.
  test::ScopedFakeDialogs dialogs;
};

// The key decides the file: creator-functions-abc becomes the entry creator-functions in
// profiles/abc.json, while a key without a profile, such as n, goes to global.json.
TEST_F(StoreCommands, DataGetSetDelete) {
  EXPECT_EQ(call("data_get", {{"key", "never"}}).value(), nullptr);
  EXPECT_EQ(call("data_set", {{"key", "creator-functions-abc"}, {"value", {{"b", 1}, {"a", 2}}}}).value(), nullptr);
  EXPECT_EQ(call("data_get", {{"key", "creator-functions-abc"}}).value().dump(), R"({"a":2,"b":1})");
  EXPECT_EQ(disk("profiles/abc.json"), json({{"creator-functions", {{"a", 2}, {"b", 1}}}}));
  EXPECT_FALSE(disk("global.json"));
  // A stored null and a missing key both read as null through data_get, so only the file can show
  // that the null was kept.
  EXPECT_EQ(call("data_set", {{"key", "n"}, {"value", nullptr}}).value(), nullptr);
  EXPECT_EQ(disk("global.json"), json({{"n", nullptr}}));
  EXPECT_EQ(call("data_delete", {{"key", "creator-functions-abc"}}).value(), nullptr);
  EXPECT_EQ(call("data_get", {{"key", "creator-functions-abc"}}).value(), nullptr);
  // Deleting the last entry leaves an empty object behind; the file itself stays.
  EXPECT_EQ(slurp(tmp.path() / "store" / "profiles" / "abc.json"), "{}");
  // A missing value is refused before the body runs.
  EXPECT_FALSE(call("data_set", {{"key", "k"}}));
  EXPECT_FALSE(disk("global.json")->contains("k"));
}

TEST_F(StoreCommands, DataSetAnswersThePlainSystemErrorOfAFailedWrite) {
  // A directory in the place of the temporary file cannot be opened for writing, and the entry
  // inside it keeps a simple remove from clearing it away. Other tests below block a write in the
  // same way.
  stdfs::create_directories(tmp.path() / "store" / "global.json.tmp" / "x");
  auto r = call("data_set", {{"key", "k"}, {"value", 1}});
  ASSERT_FALSE(r);
  EXPECT_EQ(code_of(r), "<plain>") << r.error();
  EXPECT_NE(r.error().find("global.json.tmp"), std::string::npos) << r.error();
  // Nothing changed in memory either.
  EXPECT_EQ(call("data_get", {{"key", "k"}}).value(), nullptr);
  // The delete fails too, although k was never stored.
  EXPECT_EQ(code_of(call("data_delete", {{"key", "k"}})), "<plain>");
}

TEST_F(StoreCommands, DataSetAnswersTheStoresTextForAValueOverItsLimit) {
  // 200 arrays around a 1 break the depth limit, and the 5 MiB string (5 << 20 = 5,242,880
  // characters) breaks the size limit. Both must be refused before a file is made.
  json deep = 1;
  for (int i = 0; i < 200; ++i) deep = json::array({deep});
  for (json value : {json(std::string(5u << 20, 'x')), deep}) {
    auto r = call("data_set", {{"key", "k"}, {"value", value}});
    ASSERT_FALSE(r);
    EXPECT_EQ(code_of(r), "<plain>") << r.error();
    EXPECT_TRUE(r.error().starts_with("store: ")) << r.error();
  }
  EXPECT_EQ(call("data_get", {{"key", "k"}}).value(), nullptr);
  EXPECT_FALSE(disk("global.json"));
}

// The main loop hands a change to the store's lane and goes on: a read issued behind a data_set that
// waits on the disk is answered at once, with the value on disk. The temporary file is a FIFO here,
// whose opening for writing blocks until somebody reads it, which holds the write in flight.
TEST_F(StoreCommands, TheMainLoopAnswersReadsWhileADataSetWaitsOnTheDisk) {
  // This write has to finish before the FIFO exists: it supplies the value the later read must
  // return, and mkfifo fails if the temporary name is still taken.
  ASSERT_TRUE(call("data_set", {{"key", "k"}, {"value", "on disk"}}));
  const auto fifo = tmp.path() / "store" / "global.json.tmp";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto set_answer = std::make_shared<std::promise<shell::CommandResult>>();
  auto get_answer = std::make_shared<std::promise<shell::CommandResult>>();
  // Runs the command on the main loop, as a page's request would. The lambda copies its arguments
  // because it runs after this helper has returned, and the promise is shared because a promise
  // cannot be copied.
  auto invoke_on_main = [&](std::string name, json a, std::shared_ptr<std::promise<shell::CommandResult>> p) {
    app.loop().post([&, name, a, p] {
      shell::Request r;
      r.name = name;
      r.args = a;
      r.respond = [p](shell::CommandResult res) { p->set_value(std::move(res)); };
      shell::invoke_handler(commands::command_table(), app, std::move(r));
    });
  };
  // The order matters: the write is posted first, so the read is handled while the write is
  // already under way.
  invoke_on_main("data_set", {{"key", "k"}, {"value", "in flight"}}, set_answer);
  invoke_on_main("data_get", {{"key", "k"}}, get_answer);
  auto got = get_answer->get_future();
  // The outcome is only noted here. A fatal assertion at this point would leave the test with the
  // writer still blocked on the FIFO.
  bool answered = got.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  auto set = set_answer->get_future();
  // A zero wait just polls. If the write had already been answered, the read would prove nothing
  // about waiting.
  EXPECT_NE(set.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the write did not wait";
  // Let the write through: read the FIFO to its end. fsync of a FIFO fails, so the change fails.
  int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char buf[4096];
  // read returns 0 once the writer has closed its end, so the loop ends when the whole value has
  // passed through.
  while (::read(fd, buf, sizeof buf) > 0) {
  }
  ::close(fd);
  ASSERT_TRUE(answered) << "the read waited behind the write";
  EXPECT_EQ(got.get().value(), "on disk");
  ASSERT_EQ(set.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto failed = set.get();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("fsync"), std::string::npos) << failed.error();
  // The failed change must not show in memory either: the value is still the one from the first
  // write.
  EXPECT_EQ(call("data_get", {{"key", "k"}}).value(), "on disk");
}

// Changes issued one after another without waiting land in that order, each answered once on disk,
// none on the calling thread.
TEST_F(StoreCommands, ChangesLandInTheOrderTheyWereIssued) {
  // Each tenth call is a delete and the others are sets, so both kinds of change share one queue.
  // Call 100 is a delete, too.
  constexpr int kCalls = 100;
  std::mutex m;
  std::vector<int> answered;
  std::set<std::thread::id> threads;
  std::promise<void> all;
  for (int i = 1; i <= kCalls; ++i) {
    shell::Request r;
    r.name = i % 10 == 0 ? "data_delete" : "data_set";
    r.args = {{"key", "creator-functions-o"}, {"value", i}};
    // Runs on another thread and holds references to the locals above, hence the lock here and the
    // wait on the promise further down before they are read.
    r.respond = [&, i](shell::CommandResult res) {
      EXPECT_TRUE(res) << i;
      std::lock_guard l(m);
      answered.push_back(i);
      threads.insert(std::this_thread::get_id());
      // The size reaches 100 only once, so the promise is set a single time, after the last answer
      // is recorded.
      if (answered.size() == kCalls) all.set_value();
    };
    ASSERT_TRUE(shell::invoke_handler(commands::command_table(), app, std::move(r)));
  }
  ASSERT_EQ(all.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The expected order is 1, 2, up to 100.
  std::vector<int> in_order(kCalls);
  std::iota(in_order.begin(), in_order.end(), 1);
  EXPECT_EQ(answered, in_order);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
  // Call 100 removed the entry, so one more set gives the file a known content, 101, and shows
  // that the store still works after the burst.
  ASSERT_TRUE(call("data_set", {{"key", "creator-functions-o"}, {"value", kCalls + 1}}));
  EXPECT_EQ(disk("profiles/o.json"), json({{"creator-functions", kCalls + 1}}));
}

// Three threads write different entries of profiles/race.json, 60 times each. If one of them wrote
// back an old copy of the file, another's entry would be lost or fall behind; the final file must
// hold 60, 60 and [60].
TEST_F(StoreCommands, TwoDataSetsRacingOnOneProfileFileBothSurvive) {
  constexpr int kRounds = 60;
  auto writer = [&](std::string key) {
    // A failed ASSERT inside this lambda ends only this writer, so the joins below are still
    // reached.
    for (int i = 1; i <= kRounds; ++i) ASSERT_TRUE(call("data_set", {{"key", key}, {"value", i}}));
  };
  std::thread a(writer, "table-prefs-race");
  std::thread b(writer, "widget-prefs-race");
  // The asynchronous path writes the same file at the same time.
  std::thread c([&] {
    for (int i = 1; i <= kRounds; ++i)
      ASSERT_TRUE(call("save_functions", {{"profileId", "race"}, {"functions", json::array({i})}}));
  });
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(disk("profiles/race.json"),
            json({{"table-prefs", kRounds}, {"widget-prefs", kRounds}, {"creator-functions", {kRounds}}}));
}

// Does not use the fixture, since its constructor registers a store. A session is still needed,
// because save_profiles would otherwise stop at the sign-in check.
TEST(StoreCommandsWithoutStore, AnswerThatTheStoreIsMissing) {
  test::TempDir tmp;
  test::FakeApp app{tmp.path()};
  auto auth = std::make_shared<AuthState>();
  // No lock is needed yet: no other thread can reach auth before it is handed to the app.
  auth->session = Session{"a", "r", UserInfo{"u", "e", std::nullopt}};
  app.states().manage(auth);
  auto get = test::invoke_and_wait(commands::command_table(), app, "data_get", {{"key", "k"}});
  ASSERT_TRUE(get.result);
  ASSERT_FALSE(*get.result);
  EXPECT_NE(get.result->error().find("`store`"), std::string::npos) << get.result->error();
  auto save = test::invoke_and_wait(commands::command_table(), app, "save_profiles", {{"profiles", json::object()}});
  ASSERT_TRUE(save.result);
  // The same missing store reaches the page in two ways: data_get passes on the plain text, while
  // save_profiles wraps it in its own message.
  EXPECT_EQ(code_of(*save.result), "rust.storage.saveProfilesFailed");
}

// First puts in place something each command could damage or create: a profile file, a sound
// folder and a dialog answer. The checks after the loop then show that none of it was touched, and
// that the session is tested before a dialog opens.
TEST_F(StoreCommands, EveryCommandNeedsASessionAndTouchesNothingWithout) {
  ASSERT_TRUE(call("data_set", {{"key", "creator-functions-p"}, {"value", json::array({1})}}));
  const std::string before = slurp(tmp.path() / "store" / "profiles" / "p.json");
  stdfs::create_directories(tmp.path() / "audios" / "p");
  dialogs->push_answer(std::optional(tmp.path() / "out.json"));
  sign_out();
  for (auto [name, a] : std::vector<std::pair<std::string, json>>{
           {"save_functions", {{"profileId", "p"}, {"functions", json::array()}}},
           {"save_profiles", {{"profiles", json::object()}}},
           {"delete_profile_data", {{"profileId", "p"}}},
           {"export_profile_config", args("p")},
           {"import_profile_config", args("p")},
       }) {
    auto r = call(name, a);
    EXPECT_EQ(code_of(r), "rust.auth.required") << name;
    EXPECT_FALSE(has_debug_id(r)) << name;
  }
  EXPECT_EQ(slurp(tmp.path() / "store" / "profiles" / "p.json"), before);
  // save_profiles would have created this file.
  EXPECT_FALSE(disk("global.json"));
  EXPECT_TRUE(stdfs::exists(tmp.path() / "audios" / "p"));
  EXPECT_TRUE(dialogs->calls().empty());
}

// Saving does not check the shape of the functions: null, an object and a number are stored as
// they are. The check happens only when a configuration is imported.
TEST_F(StoreCommands, SaveFunctionsAndProfilesStoreWhatThePageSends) {
  for (json value : {json(nullptr), json({{"not", "a list"}}), json(3), json::array({{{"id", "f"}}})}) {
    ASSERT_EQ(call("save_functions", {{"profileId", "p1"}, {"functions", value}}).value(), nullptr);
    EXPECT_EQ(disk("profiles/p1.json")->at("creator-functions"), value);
  }
  // An id with a slash cannot name a profile file, so the whole key is kept in global.json and no
  // folder is made for it.
  ASSERT_EQ(call("save_functions", {{"profileId", "a/b"}, {"functions", json::array()}}).value(), nullptr);
  EXPECT_EQ(disk("global.json")->at("creator-functions-a/b"), json::array());
  EXPECT_FALSE(stdfs::exists(tmp.path() / "store" / "profiles" / "a"));
  json list = {{"list", {{{"id", "p1"}, {"nickname", "Main"}, {"game", "gta5"}}}}, {"activeId", "p1"}};
  ASSERT_EQ(call("save_profiles", {{"profiles", list}}).value(), nullptr);
  EXPECT_EQ(disk("global.json")->at("profiles"), list);
  // The game is found by matching activeId against the ids in the list, here p1.
  EXPECT_EQ(active_profile_game(*store), "gta5");
}

// Both temporary files are blocked, as the two commands write different files. In contrast to
// data_set, these commands answer with a message that has a code and a debugId.
TEST_F(StoreCommands, SaveFailuresCarryTheirOwnMessages) {
  stdfs::create_directories(tmp.path() / "store" / "profiles" / "p.json.tmp" / "x");
  stdfs::create_directories(tmp.path() / "store" / "global.json.tmp" / "x");
  auto f = call("save_functions", {{"profileId", "p"}, {"functions", json::array()}});
  EXPECT_EQ(code_of(f), "rust.storage.saveFunctionsFailed");
  EXPECT_TRUE(has_debug_id(f));
  auto p = call("save_profiles", {{"profiles", json::object()}});
  EXPECT_EQ(code_of(p), "rust.storage.saveProfilesFailed");
  EXPECT_TRUE(has_debug_id(p));
}

// The id becomes part of the paths to be deleted, so separators, dots, spaces, non-ASCII letters
// and the empty id are refused outright. "../p" could otherwise lead out of the folder, and ""
// could mean the folder itself.
TEST_F(StoreCommands, DeleteProfileDataRefusesInvalidIdsAndDeletesNothing) {
  ASSERT_TRUE(call("data_set", {{"key", "creator-functions-p"}, {"value", 1}}));
  stdfs::create_directories(tmp.path() / "audios" / "p");
  for (std::string id : {"", "p ", "a/b", "..", "p.json", "\xC3\xA9", "../p"}) {
    auto r = call("delete_profile_data", {{"profileId", id}});
    EXPECT_EQ(code_of(r), "rust.storage.invalidProfileId") << id;
    EXPECT_FALSE(has_debug_id(r)) << id;
  }
  EXPECT_TRUE(disk("profiles/p.json"));
  EXPECT_TRUE(stdfs::exists(tmp.path() / "audios" / "p"));
}

// The link inside the sound folder points to a folder outside it. Deletion has to remove the link
// and leave its target, so keep.mp3 must survive.
TEST_F(StoreCommands, DeleteProfileDataRemovesStoreFilesAndSoundFolderWithoutFollowingLinks) {
  ASSERT_TRUE(call("data_set", {{"key", "creator-functions-p"}, {"value", 1}}));
  ASSERT_TRUE(call("data_set", {{"key", "creator-functions-p"}, {"value", 2}}));
  ASSERT_TRUE(call("data_set", {{"key", "creator-functions-other"}, {"value", 3}}));
  auto sounds = tmp.path() / "audios" / "p";
  put(sounds / "a.mp3", "a");
  put(sounds / "sub" / "b.wav", "b");
  put(tmp.path() / "elsewhere" / "keep.mp3", "k");
  stdfs::create_directory_symlink(tmp.path() / "elsewhere", sounds / "link");
  EXPECT_EQ(call("delete_profile_data", {{"profileId", "p"}}).value(), nullptr);
  for (auto name : {"p.json", "p.json.bak", "p.json.tmp"})
    EXPECT_FALSE(stdfs::exists(tmp.path() / "store" / "profiles" / name)) << name;
  EXPECT_FALSE(stdfs::exists(sounds));
  EXPECT_EQ(slurp(tmp.path() / "elsewhere" / "keep.mp3"), "k");
  // The store must forget the entry in memory as well, or a later write could bring the deleted
  // file back.
  EXPECT_EQ(call("data_get", {{"key", "creator-functions-p"}}).value(), nullptr);
  EXPECT_EQ(call("data_get", {{"key", "creator-functions-other"}}).value(), 3);
  // A profile that never had a sound folder, or any files at all.
  EXPECT_EQ(call("delete_profile_data", {{"profileId", "never"}}).value(), nullptr);
}

// The two parts of the deletion are independent: when the sound path cannot be removed, the store
// file is gone all the same, and the code tells which part failed.
TEST_F(StoreCommands, DeleteProfileDataReportsWhatItCouldNotRemove) {
  struct Case {
    std::string name;
    // Puts the obstacle in place after the profile has been written, since the blocked paths lie
    // beside its file.
    std::function<void(const stdfs::path& data)> arrange;
    std::string code;
    bool store_file_gone;
  };
  for (const auto& c : std::vector<Case>{
           {"sound path is a file",
            [](const stdfs::path& d) { put(d / "audios" / "p", "not a folder"); },
            "rust.storage.deleteProfileAudioFailed", true},
           {"a store companion cannot be removed",
            [](const stdfs::path& d) { stdfs::create_directories(d / "store" / "profiles" / "p.json.bak" / "x"); },
            "rust.storage.deleteProfileStoreFailed", true},
       }) {
    // Written anew in each round, because the round before has deleted p.json.
    ASSERT_TRUE(call("data_set", {{"key", "creator-functions-p"}, {"value", 1}}));
    c.arrange(tmp.path());
    auto r = call("delete_profile_data", {{"profileId", "p"}});
    EXPECT_EQ(code_of(r), c.code) << c.name;
    EXPECT_TRUE(has_debug_id(r)) << c.name;
    EXPECT_EQ(!disk("profiles/p.json"), c.store_file_gone) << c.name;
    // Clears the obstacle so that it cannot affect the next round. The error_code overload reports
    // a problem without throwing.
    std::error_code ec;
    stdfs::remove_all(tmp.path() / "audios", ec);
    stdfs::remove_all(tmp.path() / "store" / "profiles" / "p.json.bak", ec);
  }
}

// The store gets a directory of its own and works, which leaves the app's unresolved data
// directory as the only cause of the failure.
TEST(StoreCommandsWithoutDataDir, DeleteProfileDataReportsTheDataDirectory) {
  test::TempDir tmp;
  test::FakeApp app;  // its data directory does not resolve
  app.states().manage(new_app_store(tmp.path()));
  auto auth = std::make_shared<AuthState>();
  auth->session = Session{"a", "r", UserInfo{"u", "e", std::nullopt}};
  app.states().manage(auth);
  auto a = test::invoke_and_wait(commands::command_table(), app, "delete_profile_data", {{"profileId", "p"}});
  ASSERT_TRUE(a.result);
  EXPECT_EQ(code_of(*a.result), "rust.storage.dataDirectoryFailed");
}

TEST_F(StoreCommands, ExportWritesTheFileWithTheDialogsChoice) {
  auto out = tmp.path() / "exports" / "mine.json";
  // Export does not create folders, so the parent must exist; the next test relies on the opposite
  // case.
  stdfs::create_directories(out.parent_path());
  dialogs->push_answer(std::optional(out));
  // Nothing was ever stored for this profile. Missing functions are exported as an empty list,
  // while the other two fields become null.
  auto r = call("export_profile_config", args("default"));
  ASSERT_TRUE(r) << r.error();
  // The answer is the path chosen in the dialog.
  EXPECT_EQ(*r, out.string());
  EXPECT_EQ(slurp(out),
            "{\n  \"brimoProfileConfig\": 1,\n  \"functions\": [],\n  \"table_prefs\": null,\n  \"gameTextStyle\": null\n}");
  auto calls = dialogs->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].save);
  EXPECT_EQ(calls[0].request.title, "Export profile configuration");
  EXPECT_EQ(calls[0].request.filter_name, "Brimo profile");
  EXPECT_EQ(calls[0].request.filter_extension, "json");
  EXPECT_EQ(calls[0].request.proposed_name, "brimo-perfil-default.json");
}

TEST_F(StoreCommands, ExportFailuresAndCancel) {
  // Cancel: nothing is written.
  EXPECT_EQ(call("export_profile_config", args("p")).value(), nullptr);
  // An unexpected value stands for a dialog that could not be shown, as distinct from one the user
  // closed.
  dialogs->push_answer(std::unexpected(std::string("no display")));
  auto d = call("export_profile_config", args("p"));
  EXPECT_EQ(code_of(d), "rust.storage.exportDialogFailed");
  EXPECT_TRUE(has_debug_id(d));
  dialogs->push_answer(std::optional(tmp.path() / "missing-folder" / "x.json"));
  auto w = call("export_profile_config", args("p"));
  EXPECT_EQ(code_of(w), "rust.storage.writeExportFailed");
  EXPECT_TRUE(has_debug_id(w));
  // A proposed name holding characters a file name cannot hold goes to the dialog unchanged.
  (void)call("export_profile_config", args("a/b"));
  EXPECT_EQ(dialogs->calls().back().request.proposed_name, "brimo-perfil-a/b.json");
}

// Starts with old values under the three keys an import can write, so that a refused or partial
// import shows up as a difference.
class ImportTest : public StoreCommands {
 protected:
  ImportTest() {
    // kOld is ready here although it is declared last, because members are initialised before the
    // constructor body runs. EXPECT is used since a constructor cannot hold a fatal assertion.
    EXPECT_TRUE(call("save_functions", {{"profileId", "p"}, {"functions", kOld}}));
    EXPECT_TRUE(call("data_set", {{"key", "table-prefs-p"}, {"value", {{"old", true}}}}));
    EXPECT_TRUE(call("data_set", {{"key", "gta-text-style-p"}, {"value", {{"font", "old"}}}}));
  }
  // Writes the bytes to a file and queues that file as the dialog's answer, so the import takes
  // its normal path into profile p. The string may hold NUL bytes.
  shell::CommandResult import_bytes(const std::string& bytes) {
    auto file = tmp.path() / "import.json";
    EXPECT_TRUE(fs::write_atomic(file, bytes));
    dialogs->push_answer(std::optional(file));
    return call("import_profile_config", args("p"));
  }
  // Asks the store directly, without a command, and names the case in why, since it is called from
  // a loop.
  void expect_unchanged(const std::string& why) {
    EXPECT_EQ(store_get(*store, "creator-functions-p"), kOld) << why;
    EXPECT_EQ(store_get(*store, "table-prefs-p"), json({{"old", true}})) << why;
    EXPECT_EQ(store_get(*store, "gta-text-style-p"), json({{"font", "old"}})) << why;
  }
  const json kOld = json::array({{{"id", "old"}}});
};

TEST_F(ImportTest, RejectsEachInvalidFileWithItsMessageAndStoresNothing) {
  struct Case {
    std::string file;
    std::string code;
    // Tells apart two kinds of refusal: a file that could not be read or parsed has a debugId,
    // while one that was read and then found unacceptable has none.
    bool debug_id;
    json params = json::object();
  };
  // 127 objects inside the outer one make 128 levels, one more than the reader takes.
  std::string deep = R"({"brimoProfileConfig": 1, "functions": [], "table_prefs": )";
  for (int i = 0; i < 127; ++i) deep += "{\"a\": ";
  deep += "1";
  for (int i = 0; i < 127; ++i) deep += "}";
  deep += "}";
  // Bytes that are not valid UTF-8 give readImportFailed, but a UTF-8 byte order mark is valid
  // text and fails later, as JSON. Marker 2 can be read and is refused afterwards, hence no
  // debugId. The string with NULs needs its length of 6, or it would end at the first NUL.
  for (const auto& c : std::vector<Case>{
           {"", "rust.storage.invalidConfigFile", true},
           {"\xEF\xBB\xBF{\"brimoProfileConfig\": 1, \"functions\": []}", "rust.storage.invalidConfigFile", true},
           {std::string("\xFF\xFE{\0\"\0", 6), "rust.storage.readImportFailed", true},
           {"{\"brimoProfileConfig\": 1, \"functions\": [\"\xC3\x28\"]}", "rust.storage.readImportFailed", true},
           {R"({"functions": []})", "rust.storage.invalidConfigFile", true},
           {R"({"brimoProfileConfig": "1", "functions": []})", "rust.storage.invalidConfigFile", true},
           {R"({"brimoProfileConfig": 1.0, "functions": []})", "rust.storage.invalidConfigFile", true},
           {R"({"brimoProfileConfig": 256, "functions": []})", "rust.storage.invalidConfigFile", true},
           {R"({"brimoProfileConfig": 2, "functions": []})", "rust.storage.invalidConfigFile", false},
           {R"({"brimoProfileConfig": 1, "functions": [], "gameTextStyle": {}, "game_text_style": {}})",
            "rust.storage.invalidConfigFile", true},
           {R"({"brimoProfileConfig": 1, "functions": []} trailing)", "rust.storage.invalidConfigFile", true},
           {deep, "rust.storage.invalidConfigFile", true},
           {R"({"brimoProfileConfig": 1})", "rust.storage.invalidFunctionsList", false},
           {R"({"brimoProfileConfig": 1, "functions": null})", "rust.storage.invalidFunctionsList", false},
           {R"({"brimoProfileConfig": 1, "functions": [{"id": "a"}, "x"]})", "rust.storage.invalidFunctionEntry", false,
            {{"index", 2}}},
           {R"({"brimoProfileConfig": 1, "functions": [{"id": "  "}]})", "rust.storage.functionIdMissing", false,
            {{"index", 1}}},
           {R"({"brimoProfileConfig": 1, "functions": [{"id": "a"}, {"id": " a "}]})",
            "rust.storage.duplicateFunctionId", false, {{"id", "a"}}},
           {R"({"brimoProfileConfig": 1, "functions": [], "table_prefs": []})",
            "rust.storage.invalidTablePreferences", false},
           {R"({"brimoProfileConfig": 1, "functions": [], "game_text_style": "bold"})",
            "rust.storage.invalidGameTextStyle", false},
       }) {
    auto r = import_bytes(c.file);
    ASSERT_FALSE(r) << c.file;
    auto m = parse_ui_message_text(r.error());
    ASSERT_TRUE(m) << c.file << ": " << r.error();
    EXPECT_EQ((*m)["code"], c.code) << c.file;
    EXPECT_EQ((*m)["params"], c.params) << c.file;
    EXPECT_EQ(m->contains("debugId"), c.debug_id) << c.file;
    // Checked after each file, so that a value stored by mistake is blamed on the right case.
    expect_unchanged(c.file);
  }
  // A file that cannot be read at all.
  dialogs->push_answer(std::optional(tmp.path() / "does-not-exist.json"));
  EXPECT_EQ(code_of(call("import_profile_config", args("p"))), "rust.storage.readImportFailed");
  expect_unchanged("missing file");
}

// The stored and answered functions keep the id " f1 " with its spaces, as trimming serves only
// the check. The answer drops the unknown keys version and tablePrefs and uses the spelling
// gameTextStyle, whichever one the file had.
TEST_F(ImportTest, AppliesAValidFileAndAnswersItAsRead) {
  auto r = import_bytes(R"({"version": 9, "brimoProfileConfig": 1,
      "functions": [{"name": "Boom", "id": " f1 ", "actions": []}],
      "tablePrefs": {"ignored": 1}, "table_prefs": null, "game_text_style": {"font": "new"}})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(),
            R"({"brimoProfileConfig":1,"functions":[{"actions":[],"id":" f1 ","name":"Boom"}],"table_prefs":null,"gameTextStyle":{"font":"new"}})");
  EXPECT_EQ(store_get(*store, "creator-functions-p"), json::parse(R"([{"name": "Boom", "id": " f1 ", "actions": []}])"));
  EXPECT_EQ(store_get(*store, "table-prefs-p"), json({{"old", true}}));  // null keeps the profile's own
  EXPECT_EQ(store_get(*store, "gta-text-style-p"), json({{"font", "new"}}));
  EXPECT_EQ(dialogs->calls().back().save, false);

  // An empty list is a real value and replaces the functions, unlike null table_prefs, which leave
  // the stored ones alone.
  ASSERT_TRUE(import_bytes(R"({"brimoProfileConfig": 1, "functions": []})"));
  EXPECT_EQ(store_get(*store, "creator-functions-p"), json::array());
}

// Cancelling gives null and a broken dialog gives an error; the one check at the end covers both.
TEST_F(ImportTest, CancelAndDialogFailure) {
  EXPECT_EQ(call("import_profile_config", args("p")).value(), nullptr);
  dialogs->push_answer(std::unexpected(std::string("no display")));
  auto r = call("import_profile_config", args("p"));
  EXPECT_EQ(code_of(r), "rust.storage.importDialogFailed");
  EXPECT_TRUE(has_debug_id(r));
  expect_unchanged("cancel");
}

TEST_F(ImportTest, AFailedStoreWriteIsReported) {
  // Blocked only now, because the fixture's constructor had to write the same profile file first.
  stdfs::create_directories(tmp.path() / "store" / "profiles" / "p.json.tmp" / "x");
  auto r = import_bytes(R"({"brimoProfileConfig": 1, "functions": [{"id": "n"}]})");
  EXPECT_EQ(code_of(r), "rust.storage.applyFunctionsFailed");
  EXPECT_TRUE(has_debug_id(r));
}

// Exports from src and imports into dst, so the values found under dst can only have come through
// the file.
TEST_F(StoreCommands, ExportThenImportRoundTripsTheProfile) {
  json functions = json::parse(R"([{"name": "Boom", "id": "f1", "actions": [{"type": "keypress", "delay": 1.5}]},
                                   {"id": "f2", "trigger": {"gift": "Rose", "count": 3}}])");
  ASSERT_TRUE(call("save_functions", {{"profileId", "src"}, {"functions", functions}}));
  ASSERT_TRUE(call("data_set", {{"key", "table-prefs-src"}, {"value", {{"columns", {"a", "b"}}}}}));
  ASSERT_TRUE(call("data_set", {{"key", "gta-text-style-src"}, {"value", {{"font", "Pricedown"}, {"scale", 2.0}}}}));
  ASSERT_TRUE(call("data_set", {{"key", "widget-prefs-src"}, {"value", {{"not", "exported"}}}}));
  auto file = tmp.path() / "brimo-perfil-src.json";
  // The export and the import open one dialog each, so the same path is queued twice.
  dialogs->push_answer(std::optional(file));
  ASSERT_TRUE(call("export_profile_config", args("src")));
  dialogs->push_answer(std::optional(file));
  auto r = call("import_profile_config", args("dst"));
  ASSERT_TRUE(r) << r.error();
  for (std::string key : {"creator-functions-", "table-prefs-", "gta-text-style-"})
    EXPECT_EQ(store_get(*store, key + "dst"), store_get(*store, key + "src")) << key;
  // The comparison above would also accept 2 for 2.0, because the JSON library compares numbers by
  // value. The type has to be checked on its own.
  EXPECT_TRUE((*store_get(*store, "gta-text-style-dst"))["scale"].is_number_float());
  // Only the three keys compared above travel in the file.
  EXPECT_FALSE(store_get(*store, "widget-prefs-dst"));
}

// A stored null is exported as null, whereas functions that were never saved are exported as [].
// Such a file can be written but not imported again.
TEST_F(StoreCommands, ExportedNullFunctionsFailTheImport) {
  ASSERT_TRUE(call("save_functions", {{"profileId", "p"}, {"functions", nullptr}}));
  auto file = tmp.path() / "null.json";
  dialogs->push_answer(std::optional(file));
  ASSERT_TRUE(call("export_profile_config", args("p")));
  EXPECT_NE(slurp(file).find("\"functions\": null"), std::string::npos);
  dialogs->push_answer(std::optional(file));
  EXPECT_EQ(code_of(call("import_profile_config", args("p"))), "rust.storage.invalidFunctionsList");
}

}  // namespace
}  // namespace brimo
