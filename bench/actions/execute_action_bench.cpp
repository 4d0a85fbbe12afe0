// An "execute_action" webhook round trip (command frame, form, POST, status) to a local Node receiver,
// next to a bare libcurl POST of the same body to the same receiver in the same run.
// Goal: the action's median at most 1.2 times the bare POST's. The bare POST takes a fresh handle and
// connection each time; the action goes through the shared action client, which keeps its connection.
// Under heavy machine load --benchmark_enable_random_interleaving=true keeps drift out of the ratio.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "app/command_table.hpp"
#include "session/session.hpp"
#include "support/peer_process.hpp"
#include "support/test_app.hpp"

namespace {
using namespace brimo;


struct Receiver {
  test::PeerProcess proc{{"node", test::peer_script("webhook_receiver.mjs"), "{}"}};
  std::string url;
  Receiver() {
    if (auto p = proc.wait_line("PORT ")) url = "http://127.0.0.1:" + *p + "/hook?x=1";
  }
};

Receiver& receiver() {
  static Receiver r;  // stopped at exit
  return r;
}

void BM_BareCurlPost(benchmark::State& s) {
  const std::string url = receiver().url;
  const std::string body = "username=Ana";
  for (auto _ : s) {
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char*, size_t a, size_t b, void*) { return a * b; });
    CURLcode rc = curl_easy_perform(h);
    curl_easy_cleanup(h);
    if (rc != CURLE_OK) s.SkipWithError("curl POST failed");
  }
}

void BM_ExecuteActionWebhook(benchmark::State& s) {
  test::FakeApp app;
  auto auth = std::make_shared<AuthState>();
  auth->session = Session{"tok", "ref", UserInfo{"u1", "a@b.c", std::nullopt}};
  app.states().manage(auth);
  json args = {{"action", {{"url", receiver().url}}}, {"username", "Ana"}};
  for (auto _ : s) {
    auto a = test::invoke_and_wait(commands::command_table(), app, "execute_action", args);
    if (!a.result || !a.result->has_value()) s.SkipWithError("execute_action failed");
  }
}

BENCHMARK(BM_BareCurlPost)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExecuteActionWebhook)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
