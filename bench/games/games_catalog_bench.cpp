// "games_catalog" with 50 games against the content stand-in on loopback, next to a bare fetch of the
// same manifest over a kept connection in the same run (taking turns, so drift hits both alike):
// online (every preset already sealed) goal at most 1.5 times the bare fetch; offline, from the kept
// manifest with the service gone, goal under 5 ms. Prints the medians, the ratio and the goals.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/http.hpp"
#include "session/server_config.hpp"
#include "session/session.hpp"
#include "support/command_outcome.hpp"
#include "support/stand_in.hpp"
#include "support/test_app.hpp"

namespace {
using namespace brimo;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  constexpr int kGames = 50;
  constexpr int kRounds = 300;
  test::StandIn content("content");
  ::setenv("BRIMO_CONTENT_SERVER_URL", content.origin().c_str(), 1);
  json games = json::array();
  for (int i = 0; i < kGames; ++i) {
    std::string id = "game-" + std::to_string(i);
    json preset = {
        {"spawn", {{"label", "Spawn"}, {"items", json::array({{{"id", "wolf"}, {"label", "Wolf"}}})}}},
        {"__lists__", json::object()}};
    games.push_back({{"id", id},
                     {"label", "Game " + std::to_string(i)},
                     {"cover", id + ".png"},
                     {"kind", "game"},
                     {"relay", i % 2 == 0},
                     {"presetProfiles", json::array({"Easy", "Hard"})},
                     {"sourceHash", std::string(64, 'a')},
                     {"preset", preset}});
  }
  content.control("games", {{"games", games}});

  test::TempDir dir;
  test::FakeApp app(dir.path() / "data");
  auto auth = std::make_shared<AuthState>();
  auth->session = Session{"tok", "ref", UserInfo{"u1", "a@b.c", std::nullopt}};
  app.states().manage(auth);
  auto seeded = test::invoke_command(app, "games_catalog", json::object());
  if (!seeded.ok || seeded.value["updated"].size() != kGames) {
    std::fprintf(stderr, "seeding failed: %s\n", seeded.raw.c_str());
    return 1;
  }

  auto bare = http::Client::create();
  if (!bare) return 1;
  http::HttpRequest req;
  req.url = content.origin() + "/api/games/manifest";
  req.headers.emplace_back("Authorization", "Bearer tok");
  std::vector<double> online, baseline, parsed;
  for (int i = 0; i < kRounds; ++i) {
    for (int turn = 0; turn < 2; ++turn) {
      bool command_first = (i % 2 == 0) == (turn == 0);
      auto t = Clock::now();
      if (command_first) {
        auto r = test::invoke_and_wait(commands::command_table(), app, "games_catalog", json::object());
        if (!r.result || !r.result->has_value() || (**r.result)["offline"] != false) return 1;
        online.push_back(ms_since(t));
      } else {
        auto r = (*bare)->perform(req);
        if (!r || !r->ok()) return 1;
        benchmark::DoNotOptimize(r->body.data());
        baseline.push_back(ms_since(t));
        benchmark::DoNotOptimize(json::parse(r->body));
        parsed.push_back(ms_since(t));
      }
    }
  }
  content.stop();
  std::vector<double> offline;
  for (int i = 0; i < kRounds; ++i) {
    auto t = Clock::now();
    auto r = test::invoke_and_wait(commands::command_table(), app, "games_catalog", json::object());
    if (!r.result || !r.result->has_value() || (**r.result)["offline"] != true) return 1;
    offline.push_back(ms_since(t));
  }
  double on = median(online), base = median(baseline), off = median(offline);
  std::printf("games_catalog (%d games), medians of %d rounds\n", kGames, kRounds);
  std::printf("  bare fetch of the manifest            %.3f ms\n", base);
  std::printf("  bare fetch and JSON parse             %.3f ms\n", median(parsed));
  std::printf("  online (presets sealed)               %.3f ms  ratio %.2f  (goal <= 1.5) %s\n", on,
              on / base, on / base <= 1.5 ? "met" : "NOT MET");
  std::printf("  offline (kept manifest)               %.3f ms  (goal < 5 ms) %s\n", off,
              off < 5 ? "met" : "NOT MET");
  return 0;
}
