// A whole install of a 200 MiB mod package (BRIMO_BENCH_INSTALL_MIB) from the loopback content
// stand-in: catalogue, download with verification, extraction and placement, next to the same
// download + check + unpack done by `curl -o`, `sha256sum` and `unzip -q` in the same run.
// Counters: "install_ms", "tools_ms", their "ratio" and "goal_ratio" (met when ratio <= goal).
#include <benchmark/benchmark.h>

#include <boost/url.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>

#include "integrations/install.hpp"
#include "support/content_service.hpp"
#include "support/peer_process.hpp"
#include "support/test_app.hpp"
#include "support/test_certificates.hpp"
#include "support/zip_writer.hpp"
#include "trust/catalog.hpp"

namespace {
using namespace brimo;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double kGoal = 1.1;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

std::string noise(std::size_t n, std::uint64_t seed) {
  std::string s(n, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull | 1;
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::memcpy(s.data() + i, &x, 8);
  }
  return s;
}

void BM_InstallNextToTools(benchmark::State& state) {
  const char* v = std::getenv("BRIMO_BENCH_INSTALL_MIB");
  const std::size_t total = (v ? std::strtoull(v, nullptr, 10) : 200) << 20;
  test::TempDir dir;
  auto& content = test::shared_content_service();
  // The catalogue on a local HTTPS host answering for the built-in address.
  auto url = boost::urls::parse_absolute_uri(BRIMO_TRUST_CATALOG_URL);
  const std::string host(url->host());
  auto ca = test::make_test_ca(dir.path(), "ca");
  auto cert = test::issue_test_certificate(dir.path(), "host", *ca, {host});
  const auto routes = (dir.path() / "routes.json").string();
  test::PeerProcess catalog_host({"node", test::source_path("tests/integration/trust/https_host.mjs"),
                                  json{{"key", cert->key}, {"cert", cert->cert}, {"routes", routes}}.dump()});
  auto port = catalog_host.wait_line("PORT ");
  trust::trust_detail::set_test_transport(
      trust::trust_detail::TestTransport{ca->cert, {host + ":443:127.0.0.1:" + *port}});

  std::vector<test::ZipEntry> entries;
  for (int i = 0; i < 20; ++i)
    entries.emplace_back("data/part" + std::to_string(i) + ".bin", noise(total / 20, i + 1), false);
  const auto zip = dir.path() / "big.zip";
  test::write_zip(zip, entries);
  entries.clear();
  auto pub = content.control("integration-file", {{"name", "big.zip"}, {"file", zip.string()}});
  json catalog = {
      {"schemaVersion", 1},
      {"manifestVersion", 1},
      {"algorithm", "sha256"},
      {"artifacts",
       {{{"id", "integration:big"}, {"file", "big.zip"}, {"size", pub["size"]}, {"sha256", pub["sha256"]}}}}};
  std::ofstream(routes) << json{{std::string(url->path()), {{"text", catalog.dump()}}}}.dump();
  content.control("integrations-manifest", {{"manifest",
                                             {{"dependencies", json::object()},
                                              {"games",
                                               {{{"id", "big"},
                                                 {"name", "Big"},
                                                 {"kind", "mod"},
                                                 {"modZip", "big.zip"},
                                                 {"modInstall", {{"type", "wholeToMods"}}}}}}}}});
  const auto game = dir.path() / "game";
  fs::create_directories(game);
  test::FakeApp app(dir.path() / "data");
  double install = 0, tools = 0;
  for (auto _ : state) {
    fs::remove_all(game / "Mods");
    auto t0 = Clock::now();
    auto r = boost::asio::co_spawn(
                 runtime::executor(),
                 mods::integration_install(
                     app, mods::InstallRequest{"big", (game / "game.exe").string(), false, "tok"}),
                 boost::asio::use_future)
                 .get();
    install = ms_since(t0);
    if (!r) state.SkipWithError(r.error().c_str());
    const auto out = dir.path() / "tools";
    fs::remove_all(out);
    fs::create_directories(out);
    const std::string cmd = "curl -s -o '" + (out / "big.zip").string() + "' " + content.origin() +
                            "/integrations/files/big.zip && sha256sum '" + (out / "big.zip").string() +
                            "' >/dev/null && unzip -q -o '" + (out / "big.zip").string() + "' -d '" +
                            (out / "x").string() + "'";
    t0 = Clock::now();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("the tools failed");
    tools = ms_since(t0);
  }
  trust::trust_detail::set_test_transport(std::nullopt);
  state.counters["install_ms"] = install;
  state.counters["tools_ms"] = tools;
  state.counters["ratio"] = install / tools;
  state.counters["goal_ratio"] = kGoal;
}
BENCHMARK(BM_InstallNextToTools)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
