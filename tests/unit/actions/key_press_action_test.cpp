// "execute_action" with "keypress:" targets: order of pulse events, presses, pauses and GIF requests,
// with the single press and the GIF request replaced by recorders.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "actions/actions_commands.hpp"
#include "app/command_table.hpp"
#include "session/session.hpp"
#include "core/ui_message.hpp"
#include "support/test_app.hpp"

namespace brimo {
namespace {

using namespace std::chrono_literals;

// The hooks write here from the threads that run the presses, so they take m. Tests read the
// fields without it once run() has returned, because the answer comes after the hooks it depends
// on.
struct Recorder {
  std::mutex m;
  std::vector<std::string> log;  // "press" and "gif <duration> <slot> <file>" in order
  std::vector<std::uint64_t> gif_durations;
  std::vector<std::chrono::steady_clock::time_point> press_times;
  void add(std::string s) {
    std::lock_guard l(m);
    log.push_back(std::move(s));
  }
};

// Each test sends execute_action through the real command table against a fake app. The two hooks
// installed in SetUp stand between the scheduling code and the real keyboard and GIF calls, and
// held presses are controlled with hold, wait_started and let_go.
class KeyPressAction : public ::testing::Test {
 protected:
  void SetUp() override {
    auth = std::make_shared<AuthState>();
    // The token "tok" reappears in the logged GIF requests, and the Failures test drops this
    // session to get the sign-in error.
    auth->session = Session{"tok", "ref", UserInfo{"u1", "a@b.c", std::nullopt}};
    app.states().manage(auth);
    actions_detail::set_press([this](KeyPress p, std::chrono::steady_clock::time_point first_at)
                                  -> std::expected<std::chrono::steady_clock::time_point, std::string> {
      // Sleeping until first_at makes press_times follow the schedule the caller asked for, so the
      // tests can measure pauses.
      std::this_thread::sleep_until(first_at);
      {
        // a key held down until the test lets go
        std::unique_lock l(held_m);
        // Counted before the wait, so wait_started can see presses that are parked here. The wait
        // gives up held_m, which lets several presses be held at the same time.
        ++started;
        held_cv.notify_all();
        held_cv.wait(l, [this] { return !hold; });
      }
      std::lock_guard l(rec.m);
      // The number of app events at this moment shows whether the pulse for this press was already
      // sent.
      rec.log.push_back("press " + std::to_string(p.key) + " events so far " + std::to_string(app_events()));
      rec.press_times.push_back(std::chrono::steady_clock::now());
      // The press is logged before it fails, so the log counts attempts and not successes.
      if (fail_press) return std::unexpected(std::string("nenhum display X disponivel"));
      return std::chrono::steady_clock::now();
    });
    actions_detail::set_gif([this](std::string token, std::string file, std::uint64_t d, std::uint8_t slot) {
      std::lock_guard l(rec.m);
      rec.log.push_back("gif " + token + " " + file + " " + std::to_string(slot));
      rec.gif_durations.push_back(d);
    });
  }
  // The order matters: held presses are let go first, then their answers are awaited, and only
  // then are the hooks removed. The hooks capture this fixture, so a press still running after it
  // is gone would use dead members.
  void TearDown() override {
    let_go();
    for (auto& f : pending) f.wait_for(30s);
    actions_detail::set_press(nullptr);
    actions_detail::set_gif(nullptr);
  }
  std::size_t app_events() { return app.events().size(); }
  test::Answer run(json action) {
    json args = {{"action", std::move(action)}, {"username", "Ana"}};
    return test::invoke_and_wait(commands::command_table(), app, "execute_action", args, 30s);
  }
  // Gives the "code" member of a structured error, the raw text of an error that is not
  // structured, or "<no error>" both for success and for a missing answer.
  static std::string code_of(const test::Answer& a) {
    if (!a.result || a.result->has_value()) return "<no error>";
    auto rec = parse_ui_message_text(a.result->error());
    return rec ? (*rec)["code"].get<std::string>() : a.result->error();
  }

  // Sends the request and answers at once; the answer comes in the future.
  std::shared_future<shell::CommandResult> start(json action) {
    // The respond callback shares ownership of the promise, since the answer may come long after
    // this method has returned.
    auto p = std::make_shared<std::promise<shell::CommandResult>>();
    // Shared, because the same answer is waited for through pending and may also be read by the
    // test.
    std::shared_future<shell::CommandResult> f = p->get_future().share();
    shell::Request req;
    req.name = "execute_action";
    req.args = {{"action", std::move(action)}, {"username", "Ana"}};
    req.respond = [p](shell::CommandResult r) { p->set_value(std::move(r)); };
    EXPECT_TRUE(shell::invoke_handler(commands::command_table(), app, std::move(req)));
    pending.push_back(f);
    return f;
  }
  // Returns false if fewer than n presses have reached the hook within 20 s. The count covers the
  // whole test and never goes down.
  bool wait_started(std::size_t n) {
    std::unique_lock l(held_m);
    return held_cv.wait_for(l, 20s, [&] { return started >= n; });
  }
  void let_go() {
    std::lock_guard l(held_m);
    // Changed under held_m, so a hook that has just seen hold set cannot miss the wake-up before
    // it starts waiting.
    hold = false;
    held_cv.notify_all();
  }

  test::FakeApp app;
  std::shared_ptr<AuthState> auth;
  Recorder rec;
  bool fail_press = false;
  std::mutex held_m;
  std::condition_variable held_cv;
  bool hold = false;
  std::size_t started = 0;
  std::vector<std::shared_future<shell::CommandResult>> pending;
};

// Blocking-pool jobs that hold their threads until released (or destroyed).
class StalledPool {
 public:
  explicit StalledPool(int jobs) : jobs_(jobs) {
    for (int i = 0; i < jobs; ++i)
      boost::asio::post(runtime::blocking_pool(), [this] {
        std::unique_lock l(m_);
        cv_.wait(l, [this] { return released_; });
        // Counting and notifying happen under m_, so the destructor cannot finish and destroy cv_
        // while a job is still using it.
        ++ended_;
        cv_.notify_all();
      });
  }
  // Waits for every job, also those that only get a thread after the release, because they all
  // refer to this object.
  ~StalledPool() {
    std::unique_lock l(m_);
    released_ = true;
    cv_.notify_all();
    cv_.wait(l, [this] { return ended_ == jobs_; });
  }

 private:
  int jobs_;
  std::mutex m_;
  std::condition_variable cv_;
  bool released_ = false;
  int ended_ = 0;
};

TEST_F(KeyPressAction, PulseBeforeEachPressAndPauseBetween) {
  auto a = run({{"value", "keypress:ctrl+a*3:200"}, {"keyPulse", {{"functionId", "fn-1"}}}});
  ASSERT_TRUE(a.result && a.result->has_value()) << code_of(a);
  EXPECT_EQ(**a.result, "keypress OK: ctrl+a*3:200");
  // 65 is the code of 'A', the key of ctrl+a. Press i must have seen i + 1 events: one fewer means
  // a late pulse, one more means pulses sent ahead.
  ASSERT_EQ(rec.log.size(), 3u);
  // each press saw exactly the pulses up to and including its own
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(rec.log[i], "press 65 events so far " + std::to_string(i + 1));
  auto events = app.events();
  ASSERT_EQ(events.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].event, "keypress-pulse");
    EXPECT_EQ(events[i].payload.dump(), R"({"count":3,"functionId":"fn-1","index":)" + std::to_string(i) + "}");
  }
  ASSERT_EQ(rec.press_times.size(), 3u);
  // The pause is 200 ms; 5 ms are allowed for timer inaccuracy.
  EXPECT_GE(rec.press_times[1] - rec.press_times[0], 195ms);
  EXPECT_GE(rec.press_times[2] - rec.press_times[1], 195ms);
}

TEST_F(KeyPressAction, NoPulseWithoutAFunctionId) {
  // A blank id, an id that is not a string, a pulse that is not an object and an empty object all
  // switch the pulse off without failing the action. Four runs of two presses give the eight log
  // entries.
  for (json pulse : {json{{"functionId", "  "}}, json{{"functionId", 5}}, json("fn"), json::object()}) {
    auto a = run({{"value", "keypress:A*2"}, {"keyPulse", pulse}});
    ASSERT_TRUE(a.result && a.result->has_value()) << code_of(a);
  }
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(rec.log.size(), 8u);
}

TEST_F(KeyPressAction, GifOnceForASequence) {
  auto a = run({{"value", "keypress:A*5"},
                {"gifEffect", {{"fileId", " g1 "}, {"durationMs", 999999}, {"playMode", "sequence"}, {"sourceSlot", 9}}}});
  ASSERT_TRUE(a.result && a.result->has_value()) << code_of(a);
  // One GIF request and five presses. The file id is trimmed, the slot is cut from 9 to 6 and the
  // duration from 999999 to 300000.
  ASSERT_EQ(rec.log.size(), 6u);
  EXPECT_EQ(rec.log[0], "gif tok g1 6");
  EXPECT_EQ(rec.gif_durations, std::vector<std::uint64_t>{300000});
}

// All five GIFs should end together, so each gets what is left of the 1000 ms. With presses 400 ms
// apart that is about 1000, 600 and 200, and the last two get the minimum of 100.
TEST_F(KeyPressAction, GifBeforeEachPressEndsWithTheConfiguredDuration) {
  auto a = run({{"value", "keypress:A*5:400"}, {"gifEffect", {{"fileId", "g"}, {"durationMs", 1000}, {"playMode", "eachPress"}}}});
  ASSERT_TRUE(a.result && a.result->has_value()) << code_of(a);
  ASSERT_EQ(rec.gif_durations.size(), 5u);
  // GIF requests and presses alternate in the log, so the even entries are the GIFs. Without a
  // sourceSlot the slot is 1.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(rec.log[2 * i].starts_with("gif tok g 1")) << rec.log[2 * i];
  EXPECT_LE(rec.gif_durations[0], 1000u);
  EXPECT_GE(rec.gif_durations[0], 900u);
  EXPECT_LE(rec.gif_durations[1], 600u);
  EXPECT_LE(rec.gif_durations[2], 200u);
  EXPECT_EQ(rec.gif_durations[3], 100u);
  EXPECT_EQ(rec.gif_durations[4], 100u);
}

TEST_F(KeyPressAction, GifSettings) {
  struct Case {
    json member;
    std::optional<GifEffectConfig> want;
  };
  // A number out of range is moved to the nearest limit (50 becomes 100, slot 0 becomes 1), while
  // a text or negative duration gives the default of 1200. playMode is case-sensitive, so
  // "EachPress" does not count as eachPress. Without a usable fileId there is no effect at all.
  const std::vector<Case> cases = {
      {{{"fileId", "a"}, {"durationMs", 50}, {"sourceSlot", 0}}, GifEffectConfig{"a", 100, false, 1}},
      {{{"fileId", "a"}, {"durationMs", "1500"}, {"playMode", "eachPress"}}, GifEffectConfig{"a", 1200, true, 1}},
      {{{"fileId", "a"}, {"durationMs", -5}, {"sourceSlot", 3}, {"playMode", "EachPress"}}, GifEffectConfig{"a", 1200, false, 3}},
      {{{"fileId", "  "}}, std::nullopt},
      {{{"fileId", 7}}, std::nullopt},
      {"a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_gif_effect(c.member), c.want) << c.member.dump();
}

TEST_F(KeyPressAction, Failures) {
  auto bad = run({{"value", "keypress:Ctrl+Foo+A"}});
  EXPECT_EQ(code_of(bad), "rust.action.keypressFailed");
  EXPECT_TRUE(rec.log.empty());

  // a press that could not be injected is a failure, and no further press is tried
  fail_press = true;
  auto no_display = run({{"value", "keypress:A*3"}});
  EXPECT_EQ(code_of(no_display), "rust.action.keypressFailed");
  // One entry for A*3: the first attempt failed and the other two were never made.
  EXPECT_EQ(rec.log.size(), 1u);

  // A megabyte of text is refused before the grammar sees it.
  rec.log.clear();
  auto huge = run({{"value", "keypress:" + std::string(1 << 20, 'A')}});
  ASSERT_TRUE(huge.result && !huge.result->has_value());
  EXPECT_TRUE(
      huge.result->error().starts_with("invalid args `action` for command `execute_action`: member `value`"))
      << huge.result->error().substr(0, 200);
  EXPECT_TRUE(rec.log.empty());

  auth->session.reset();
  EXPECT_EQ(code_of(run({{"value", "keypress:A"}})), "rust.auth.required");
}

TEST_F(KeyPressAction, TargetSelection) {
  // A value that is not a string is passed over in favour of url; with neither usable, the action
  // reports that a value is required.
  auto a = run({{"value", 5}, {"url", "keypress:B"}});
  ASSERT_TRUE(a.result && a.result->has_value()) << code_of(a);
  EXPECT_EQ(**a.result, "keypress OK: B");
  EXPECT_EQ(code_of(run({{"value", 5}})), "rust.action.valueRequired");
  EXPECT_EQ(code_of(run(json::object())), "rust.action.valueRequired");
}

// Requests and other blocking work filling the blocking pool never delay a press.
TEST_F(KeyPressAction, PressesOnTimeWhileTheBlockingPoolIsFull) {
  // The jobs keep their threads until this object is destroyed at the end of the test, so the
  // answer below has to arrive while they are still blocked.
  StalledPool stalled(64);
  auto asked = std::chrono::steady_clock::now();
  auto a = run({{"value", "keypress:A*3:100"}});
  ASSERT_TRUE(a.result && a.result->has_value()) << "no answer while the pool is full: " << code_of(a);
  ASSERT_EQ(rec.press_times.size(), 3u);
  // generous bounds for a loaded machine; a press stuck behind the stalled jobs never starts at all
  EXPECT_LT(rec.press_times[0] - asked, 1s);
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_GE(rec.press_times[i] - rec.press_times[i - 1], 95ms);
    EXPECT_LT(rec.press_times[i] - rec.press_times[i - 1], 1s);
  }
}

// Held keys never take the blocking pool's threads from other commands.
TEST_F(KeyPressAction, HeldKeysLeaveTheBlockingPoolFree) {
  // Set before the first request, otherwise an early press could pass the hook without being held.
  hold = true;
  for (std::size_t i = 0; i < actions_detail::kPressThreads; ++i) start({{"value", "keypress:A"}});  // held by the hook
  ASSERT_TRUE(wait_started(actions_detail::kPressThreads));
  // A trivial job on the blocking pool: it can finish within the limit only if the held presses
  // are not occupying that pool.
  auto other = boost::asio::co_spawn(runtime::executor(), runtime::blocking([] { return 7; }), boost::asio::use_future);
  ASSERT_EQ(other.wait_for(5s), std::future_status::ready) << "blocking work waits behind held keys";
  EXPECT_EQ(other.get(), 7);
}

// Presses beyond the press threads wait for one in turn; beyond the waiting room they fail at once.
TEST_F(KeyPressAction, PressesBeyondTheThreadsWaitThenFail) {
  hold = true;
  const std::size_t threads = actions_detail::kPressThreads;
  const std::size_t waiting = actions_detail::kWaitingPresses;
  // The first requests occupy the press threads and the rest fill the waiting room exactly, so the
  // next one is the first with no place.
  for (std::size_t i = 0; i < threads + waiting; ++i) start({{"value", "keypress:A"}});
  ASSERT_TRUE(wait_started(threads));
  auto full = [] {
    auto load = actions_detail::press_threads().load();
    return load.busy == actions_detail::kPressThreads && load.waiting == actions_detail::kWaitingPresses;
  };
  // Waiting presses never reach the hook, so wait_started cannot count them; the load is polled
  // instead until both numbers are at their limits.
  for (auto give_up = std::chrono::steady_clock::now() + 20s; !full() && std::chrono::steady_clock::now() < give_up;)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(full());

  // Every press is still held here, so this answer must come from a refusal and not from a thread
  // that became free.
  auto refused = run({{"value", "keypress:A"}});
  EXPECT_EQ(code_of(refused), "rust.action.keypressTaskFailed");
  auto rec_refused = parse_ui_message_text(refused.result->error());
  ASSERT_TRUE(rec_refused);
  EXPECT_EQ((*rec_refused)["fallback"], "Could not start the keyboard action.");

  let_go();
  for (auto& f : pending) {
    ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(f.get().has_value());
  }
  std::lock_guard l(held_m);
  // The refused press never reached the hook, while each accepted one did, including those that
  // had to wait.
  EXPECT_EQ(started, threads + waiting);
}

}  // namespace
}  // namespace brimo
