// The update component against the content stand-in's update route: packages signed here, installed
// into a temporary install of the app.
#include "shell/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <future>
#include <mutex>

#include "core/image_codec.hpp"
#include "platform/self_update.hpp"
#include "support/minisign_signer.hpp"
#include "support/stand_in.hpp"
#include "support/test_app.hpp"

namespace brimo::shell {
namespace {

using namespace std::chrono_literals;

// Runs the coroutine on the app's executor while the test thread waits for it. An exception inside
// it is thrown again by get(). After 60 seconds this throws instead, so a stuck update fails the
// test rather than hanging it.
template <class T>
T await(runtime::awaitable<T> task) {
  auto f = boost::asio::co_spawn(runtime::executor(), std::move(task), boost::asio::use_future);
  if (f.wait_for(60s) != std::future_status::ready) throw std::runtime_error("the update call did not settle");
  return f.get();
}

constexpr const char* kOldProgram = "#!/bin/sh\necho old\n";
// The new program writes its first argument's text, so a test sees that it runs.
constexpr const char* kNewProgram = "#!/bin/sh\necho \"new $1\"\n";

// Each test starts with the old program installed, publishes an offer with publish(), then lets a
// new updater check for it and install it. The updater's hooks refer back to this fixture, so an
// updater must not be used after its test ends.
class Update : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(bin());
    test::put(exe(), kOldProgram);
    ::chmod(exe().c_str(), 0755);
  }
  std::filesystem::path bin() const { return dir.path() / "install"; }
  std::filesystem::path exe() const { return bin() / "brimo-showboard"; }

  std::shared_ptr<Updater> updater(std::string pubkey) {
    UpdaterSettings s;
    // The updater fills in the placeholders. With the settings below the request goes to
    // /api/app/update/linux/x86_64/0.2.44.
    s.endpoints = {content.origin() + "/api/app/update/{{target}}/{{arch}}/{{current_version}}"};
    s.pubkey = std::move(pubkey);
    s.arch = "x86_64";
    s.current_version = "0.2.44";
    s.executable = exe();
    s.work_dir = dir.path() / "local" / "updates";
    UpdaterHooks h;
    // The flag is read when the hook is called, so a test can switch between a managed and an
    // unmanaged install.
    h.managed_reason = [this](const std::filesystem::path& p) -> std::optional<std::string> {
      if (managed) return "managed: " + p.string();
      return std::nullopt;
    };
    // Only records the path: a real restart would end the test program.
    h.restart = [this](const std::filesystem::path& p) {
      std::lock_guard l(m);
      restarted_into = p;
    };
    return std::make_shared<Updater>(s, h, *http::Client::create());
  }
  std::shared_ptr<Updater> updater() { return updater(signer.public_key_base64()); }

  void publish(const std::string& version, const std::string& package, const std::string& signature_b64,
               json extra = json::object()) {
    json body = std::move(extra);
    body["version"] = version;
    body["notes"] = "Faster start";
    body["signature"] = signature_b64;
    body["base64"] = image::base64(package);
    content.control("update", body);
  }

  // The files of the install folder other than the executable (a failed install leaves none).
  std::vector<std::string> strays() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(bin()))
      if (e.path() != exe()) out.push_back(e.path().filename().string());
    return out;
  }

  test::StandIn content{"content"};
  test::TempDir dir;
  test::MinisignSigner signer;
  bool managed = false;
  std::mutex m;
  std::optional<std::filesystem::path> restarted_into;
};

// An updater must report no update both when nothing is published and when the offer is not newer.
TEST_F(Update, NothingNewerIsNoUpdate) {
  auto u = updater();
  auto none = await(u->check());
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  auto asked = content.requests_under("/api/app/update/");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["url"], "/api/app/update/linux/x86_64/0.2.44");

  // The same version, an older one (3 is less than 44) and a pre-release, which ranks below its
  // own release. All are signed correctly, so the version alone decides.
  for (const char* version : {"0.2.44", "0.2.3", "0.2.44-rc.1"}) {
    publish(version, kNewProgram, signer.signature_base64(kNewProgram));
    auto same = await(u->check());
    ASSERT_TRUE(same) << same.error();
    EXPECT_FALSE(*same) << version;
  }
}

TEST_F(Update, DownloadsVerifiesInstallsAndStartsTheNewProgram) {
  // A package larger than one progress step, so progress comes in several events.
  std::string package = std::string(kNewProgram) + "#" + std::string(700000, 'x') + "\n";
  // Both shapes of the service's answer must lead to the same install. The padding in the package
  // is a shell comment, so the large file still runs as a script.
  for (bool platforms : {false, true}) {
    SCOPED_TRACE(platforms ? "platforms form" : "flat form");
    // Puts the old program back, so the second round also has something to replace.
    test::put(exe(), kOldProgram);
    json extra = json::object();
    extra["platforms"] = platforms;
    publish("0.3.0", package, signer.signature_base64(package), extra);
    auto u = updater();
    auto found = await(u->check());
    ASSERT_TRUE(found && *found) << (found ? "no update" : found.error());
    const UpdateInfo& info = **found;
    EXPECT_EQ(info.version, "0.3.0");
    EXPECT_EQ(info.body, "Faster start");
    auto page = info.to_json();
    EXPECT_EQ(page["currentVersion"], "0.2.44");
    EXPECT_EQ(page["rid"], info.rid);

    std::vector<std::pair<std::string, ordered_json>> events;
    std::mutex em;
    auto installed = await(u->download_and_install(info.rid, [&](std::string_view e, const ordered_json& d) {
      // The callback can run on an executor thread, so the list is guarded. It is read without the
      // lock further down because the call has finished by then.
      std::lock_guard l(em);
      events.emplace_back(std::string(e), d);
    }));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, exe());

    // Started, at least two Progress events and Finished make four.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front().first, "Started");
    EXPECT_EQ(events.front().second["contentLength"], package.size());
    EXPECT_EQ(events.back().first, "Finished");
    std::uint64_t sum = 0;
    // Skips the first and last event, so only Progress is summed: with four events, positions 1
    // and 2. The chunk lengths must add up to the whole package, with no bytes reported twice or
    // left out.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i].first, "Progress");
      sum += events[i].second["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(sum, package.size());

    EXPECT_EQ(test::slurp(exe()), package);
    struct stat st {};
    ASSERT_EQ(::stat(exe().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_TRUE(strays().empty());
    // The downloaded package must be gone from the work folder once it is installed.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "local" / "updates"));

    // The restart starts what was installed.
    u->restart(*installed);
    ASSERT_TRUE(restarted_into);
    // Runs the recorded path with the argument "started", which the new script prints as "new
    // started".
    std::string cmd = restarted_into->string() + " started";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    char buf[64] = {};
    std::string out = std::fgets(buf, sizeof buf, p) ? buf : "";
    ::pclose(p);
    EXPECT_EQ(out, "new started\n");
  }
}

// Each case spoils one thing about an otherwise valid offer, and after each the old program must
// be unchanged, with nothing beside it and no restart.
TEST_F(Update, RefusedPackagesReplaceNothing) {
  std::string package = kNewProgram;
  test::MinisignSigner other;
  // The first two cases differ in what is wrong: the right key over other bytes, then another key
  // over the right bytes. Each has its own message, so the two checks cannot be confused.
  struct Case {
    std::string name;
    std::string signature;
    json extra;
    std::string pubkey;
    bool managed;
    std::string error_start;
  } cases[] = {
      {"signature of other bytes", signer.signature_base64("something else"), json::object(), signer.public_key_base64(),
       false, "the update package failed its signature check: the signature does not match the file"},
      {"another key's signature", other.signature_base64(package), json::object(), signer.public_key_base64(), false,
       "the update package failed its signature check: the signature was made with another key"},
      {"malformed signature", image::base64("untrusted comment: x\nnot a signature\n"), json::object(),
       signer.public_key_base64(), false, "the update's signature cannot be read"},
      {"truncated package", signer.signature_base64(package), json{{"truncate", 10}}, signer.public_key_base64(), false,
       "the update package failed its signature check"},
      {"no key", signer.signature_base64(package), json::object(), "", false, "updates are off"},
      {"managed install", signer.signature_base64(package), json::object(), signer.public_key_base64(), true,
       "managed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::put(exe(), kOldProgram);
    managed = c.managed;
    publish("0.3.0", package, c.signature, c.extra);
    auto u = updater(c.pubkey);
    std::string error;
    auto found = await(u->check());
    // A refusal may come from the check or from the install, so the error is taken from whichever
    // step fails first.
    if (!found) {
      error = found.error();
    } else {
      ASSERT_TRUE(*found);
      // No progress callback is given, which the updater must accept.
      auto r = await(u->download_and_install((*found)->rid, nullptr));
      ASSERT_FALSE(r);
      error = r.error();
    }
    EXPECT_TRUE(error.starts_with(c.error_start)) << error;
    EXPECT_EQ(test::slurp(exe()), kOldProgram);
    EXPECT_TRUE(strays().empty());
    EXPECT_FALSE(restarted_into);
    auto work = dir.path() / "local" / "updates";
    // A refused download leaves no package behind; a managed install keeps the verified one.
    if (std::filesystem::exists(work) && !c.managed) {
      EXPECT_TRUE(std::filesystem::is_empty(work));
    }
  }
}

// Paths under /usr and /snap count as managed, except those under /usr/local. "/usrx" shows that
// whole folder names are compared, and "/usr/../home/me" that the path is resolved first: it leads
// to /home/me.
TEST(SelfUpdate, KnowsWhereThePackageManagerInstalls) {
  struct Case {
    const char* path;
    bool managed;
  } cases[] = {
      {"/usr/bin/brimo-showboard", true},     {"/usr/lib/brimo/brimo-showboard", true},
      {"/usr/local/bin/brimo-showboard", false}, {"/opt/brimo/brimo-showboard", false},
      {"/home/me/Apps/brimo-showboard", false}, {"/snap/brimo/1/brimo-showboard", true},
      {"/usrx/brimo-showboard", false},        {"/usr/../home/me/brimo-showboard", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::package_managed_reason(c.path).has_value(), c.managed) << c.path;
}

}  // namespace
}  // namespace brimo::shell
