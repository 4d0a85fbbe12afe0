// Search, download and preview against the sound site's stand-in on loopback: the request as sent,
// the answer's mapping, and what a download keeps or refuses.
#include "audio/sound_site.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <set>

#include "app/command_table.hpp"
#include "audio/playback_state.hpp"
#include "core/image_codec.hpp"
#include "core/ui_message.hpp"
#include "session/session.hpp"
#include "support/recording_output.hpp"
#include "support/sound_fixtures.hpp"
#include "support/stand_in.hpp"
#include "support/stderr_lines.hpp"
#include "support/test_app.hpp"

namespace brimo {
namespace {

namespace fs = std::filesystem;

std::string code_of(const shell::CommandResult& r) {
  if (r) return "<ok>";
  auto m = parse_ui_message_text(r.error());
  return m ? (*m)["code"].get<std::string>() : "<plain:" + r.error() + ">";
}
json params_of(const shell::CommandResult& r) { return (*parse_ui_message_text(r.error()))["params"]; }

class SoundSite : public ::testing::Test {
 protected:
  SoundSite() {
    ::setenv("BRIMO_SOUND_SITE_URL", site.origin().c_str(), 1);
    app.states().manage(auth);
    app.states().manage(std::make_shared<AudioPlaybackState>());
    std::lock_guard l(auth->mutex);
    auth->session =
        Session{"secret-access-token", "refresh", UserInfo{"u1", "streamer@example.com", std::nullopt}};
  }
  ~SoundSite() override { ::unsetenv("BRIMO_SOUND_SITE_URL"); }

  shell::CommandResult call(const std::string& name, json args) {
    auto a = test::invoke_and_wait(commands::command_table(), app, name, std::move(args),
                                   std::chrono::seconds(40));
    EXPECT_TRUE(a.handled) << name;
    if (!a.result) return std::unexpected(std::string("no answer"));
    return *a.result;
  }
  void publish(const std::string& path, const std::string& bytes) {
    site.control("media", {{"path", path}, {"base64", image::base64(bytes)}});
  }
  shell::CommandResult download(const std::string& url) {
    return call("download_myinstants", {{"soundUrl", url}, {"scope", "global"}, {"profileId", ""}});
  }
  std::set<std::string> library() {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tmp.path() / "audios" / "global", ec))
      names.insert(e.path().filename());
    return names;
  }

  test::StandIn site{"sounds"};
  test::TempDir tmp;
  test::FakeApp app{tmp.path()};
  std::shared_ptr<AuthState> auth = std::make_shared<AuthState>();
  std::string mp3 = test::tone_bytes(test::Tone{.kind = test::SoundKind::Mp3, .seconds = 0.5});
};

TEST_F(SoundSite, SearchSendsOnlyTheQueryAndMapsAddresses) {
  site.control("clips", json::array({{{"name", "Air horn"}, {"sound", "/media/sounds/air-horn.mp3"}},
                                     {{"name", "air horn (remix)"}, {"sound", "https://cdn.example/air.mp3"}},
                                     {{"name", "air horn http"}, {"sound", "http://cdn.example/b.mp3"}}}));
  auto r = call("search_myinstants", {{"query", "air horn"}, {"page", 1}});
  ASSERT_TRUE(r) << r.error();
  ordered_json expected = ordered_json::array();
  for (auto [n, u] : {std::pair{"Air horn", site.origin() + "/media/sounds/air-horn.mp3"},
                      std::pair{"air horn (remix)", std::string("https://cdn.example/air.mp3")},
                      std::pair{"air horn http", std::string("http://cdn.example/b.mp3")}}) {
    ordered_json item = ordered_json::object();
    item["name"] = n;
    item["sound_url"] = u;
    expected.push_back(item);
  }
  EXPECT_EQ(*r, expected);
  auto sent = site.requests_to("/api/v1/instants/");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], "GET");
  EXPECT_EQ(sent[0]["url"], "/api/v1/instants/?name=air+horn&page=1");
  EXPECT_EQ(sent[0]["headers"]["user-agent"], std::string(audio::kSoundUserAgent));
  std::set<std::string> header_names;
  for (const auto& [k, _] : sent[0]["headers"].items()) header_names.insert(k);
  EXPECT_EQ(header_names, (std::set<std::string>{"host", "user-agent", "accept"}));
  EXPECT_EQ(sent[0].dump().find("secret-access-token"), std::string::npos);
}

TEST_F(SoundSite, SearchPageNumbersAndEncoding) {
  const std::pair<json, std::string> cases[] = {
      {{{"query", "a"}}, "?name=a&page=1"},
      {{{"query", "a"}, {"page", nullptr}}, "?name=a&page=1"},
      {{{"query", "a"}, {"page", 0}}, "?name=a&page=1"},
      {{{"query", "a"}, {"page", 3}}, "?name=a&page=3"},
      {{{"query", " x&y=é/+"}, {"page", 2}}, "?name=+x%26y%3D%C3%A9%2F%2B&page=2"},
      {{{"query", ""}}, "?name=&page=1"},
  };
  for (const auto& [args, query] : cases) {
    site.reset();
    ASSERT_TRUE(call("search_myinstants", args)) << args.dump();
    auto sent = site.requests_to("/api/v1/instants/");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["url"], "/api/v1/instants/" + query);
  }
  for (json bad : {json(-1), json(1.5), json("2"), json(4294967296ull)})
    EXPECT_FALSE(call("search_myinstants", {{"query", "a"}, {"page", bad}})) << bad.dump();
}

TEST_F(SoundSite, SearchFailures) {
  const std::pair<json, std::string> cases[] = {
      {{{"status", 429}, {"body", {{"detail", "slow down"}}}}, "rust.audio.searchRejected"},
      {{{"text", "<html>maintenance</html>"}}, "rust.audio.searchResponseInvalid"},
      {{{"body", {{"results", nullptr}}}}, "rust.audio.searchResponseInvalid"},
      {{{"body", {{"count", 0}}}}, "rust.audio.searchResponseInvalid"},
      {{{"body", {{"results", {{{"name", "x"}}}}}}}, "rust.audio.searchResponseInvalid"},
      {{{"text", R"({"results":[],"results":[]})"}}, "rust.audio.searchResponseInvalid"},
      {{{"drop", true}}, "rust.audio.searchNetworkFailed"},
  };
  for (auto [answer, code] : cases) {
    answer["path"] = "/api/v1/instants/";
    site.next(answer);
    auto r = call("search_myinstants", {{"query", "a"}});
    EXPECT_EQ(code_of(r), code) << answer.dump();
    if (code == "rust.audio.searchRejected") {
      EXPECT_EQ(params_of(r), (json{{"status", 429}}));
    }
  }
  site.next({{"path", "/api/v1/instants/"}, {"body", {{"results", json::array()}}}});
  EXPECT_EQ(call("search_myinstants", {{"query", "a"}}).value(), ordered_json::array());
}

TEST_F(SoundSite, DownloadsOfOneNameAreSavedUnderTwoNames) {
  publish("/media/sounds/air-horn.mp3", mp3);
  std::string url = site.origin() + "/media/sounds/air-horn.mp3";
  auto a = std::async(std::launch::async, [&] { return download(url); });
  auto b = std::async(std::launch::async, [&] { return download(url); });
  auto ra = a.get(), rb = b.get();
  ASSERT_TRUE(ra) << ra.error();
  ASSERT_TRUE(rb) << rb.error();
  EXPECT_EQ((std::set<std::string>{(*ra)["filename"], (*rb)["filename"]}),
            (std::set<std::string>{"air-horn.mp3", "air-horn-1.mp3"}));
  EXPECT_EQ((*ra)["size_kb"], mp3.size() / 1024);
  EXPECT_EQ(test::slurp(tmp.path() / "audios" / "global" / "air-horn.mp3"), mp3);
  EXPECT_EQ(test::slurp(tmp.path() / "audios" / "global" / "air-horn-1.mp3"), mp3);
  auto sent = site.requests_to("/media/sounds/air-horn.mp3");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["headers"]["user-agent"], std::string(audio::kSoundUserAgent));
  EXPECT_FALSE(sent[0]["headers"].contains("authorization"));
  EXPECT_FALSE(sent[0]["headers"].contains("cookie"));
}

TEST_F(SoundSite, DownloadNamesFromTheAddress) {
  const std::pair<std::string, std::string> cases[] = {
      {"/media/dir/", "audio.mp3"},
      {"/media/my%20clip.mp3", "my_20clip.mp3"},
      {"/media/clip.mp3?dl=1", "clip.mp3_dl_1.mp3"},  // gets an extension the listing shows
  };
  for (const auto& [path, saved] : cases) {
    publish(path.substr(0, path.find('?')), mp3);
    auto r = download(site.origin() + path);
    ASSERT_TRUE(r) << path << ": " << r.error();
    EXPECT_EQ((*r)["filename"], saved) << path;
    fs::remove(tmp.path() / "audios" / "global" / saved);
  }
}

TEST_F(SoundSite, DownloadRefusalsLeaveNoFile) {
  publish("/media/page.mp3", "<!doctype html><html><body>Sound of the day</body></html>");
  publish("/media/huge.mp3", std::string(audio::kMaxSoundBytes + 1, '\xFF'));
  struct Case {
    std::string url, code;
    long status = 0;
  };
  const Case cases[] = {
      {site.origin() + "/media/missing.mp3", "rust.audio.downloadRejected", 404},
      {site.origin() + "/media/page.mp3", "rust.audio.downloadReadFailed"},
      {site.origin() + "/media/huge.mp3", "rust.audio.downloadReadFailed"},
      {"ftp://127.0.0.1/a.mp3", "rust.audio.downloadNetworkFailed"},
      {"file:///etc/passwd", "rust.audio.downloadNetworkFailed"},
      {"not an address", "rust.audio.downloadNetworkFailed"},
  };
  for (const auto& c : cases) {
    auto r = download(c.url);
    EXPECT_EQ(code_of(r), c.code) << c.url;
    if (c.status) {
      EXPECT_EQ(params_of(r), (json{{"status", c.status}}));
    }
    EXPECT_TRUE(library().empty()) << c.url;
  }
  EXPECT_EQ(code_of(call(
                "download_myinstants",
                {{"soundUrl", site.origin() + "/media/x.mp3"}, {"scope", "profile"}, {"profileId", "../x"}})),
            "rust.storage.invalidProfileId");
}

TEST_F(SoundSite, ALinkPlantedAtTheNextFreeNameIsNotFollowed) {
  test::TempDir outside;
  fs::path lib = tmp.path() / "audios" / "global";
  fs::create_directories(lib);
  test::put(lib / "air-horn.mp3", "first");
  fs::create_symlink(outside.path() / "planted", lib / "air-horn-1.mp3");
  publish("/media/sounds/air-horn.mp3", mp3);
  auto r = download(site.origin() + "/media/sounds/air-horn.mp3");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["filename"], "air-horn-2.mp3");
  EXPECT_FALSE(fs::exists(outside.path() / "planted"));
  EXPECT_EQ(test::slurp(lib / "air-horn.mp3"), "first");
}

TEST_F(SoundSite, PreviewPlaysOnceOrSaysWhy) {
  test::ScopedRecordingOutput out(false);
  std::string wav = test::tone_bytes(test::Tone{.seconds = 0.1, .amplitude = 0.5});
  publish("/media/tone.wav", wav);
  publish("/media/page.mp3", "<html>not audio</html>");
  EXPECT_EQ(call("preview_audio_url", {{"soundUrl", site.origin() + "/media/tone.wav"}}).value(), nullptr);
  ASSERT_TRUE(out->wait_ended(1));
  EXPECT_NEAR(out->stream(0).peak() / (0.4 * 32767), 1.0, 0.01);

  test::StderrLines err;
  EXPECT_EQ(call("preview_audio_url", {{"soundUrl", site.origin() + "/media/page.mp3"}}).value(), nullptr);
  EXPECT_TRUE(err.wait_count("[audio] ", 1));
  auto missing = call("preview_audio_url", {{"soundUrl", site.origin() + "/media/none.mp3"}});
  EXPECT_EQ(code_of(missing), "rust.audio.previewRejected");
  EXPECT_EQ(params_of(missing), (json{{"status", 404}}));
  EXPECT_EQ(code_of(call("preview_audio_url", {{"soundUrl", "gopher://127.0.0.1/x"}})),
            "rust.audio.previewDownloadFailed");
  EXPECT_EQ(out->streams().size(), 1u);
}

}  // namespace
}  // namespace brimo
