// g++ 12 reports the coroutine frames of Boost.Asio as mismatched allocations (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "integrations/manifest.hpp"

#include <unordered_set>

#include "core/http.hpp"
#include "core/ui_message.hpp"
#include "session/server_config.hpp"

namespace brimo::mods {

namespace {

// The client is built at the first call and shared by later ones; initialisation of a local static
// is thread-safe. A failed creation is kept as null, which fetch_body turns into an error.
std::shared_ptr<http::Client> manifest_client() {
  static std::shared_ptr<http::Client> client = [] {
    auto c = http::Client::create();
    return c ? *c : nullptr;
  }();
  return client;
}

// Steps shared by the fetch and the page command: the answer's body, whatever its status.
runtime::awaitable<std::expected<std::string, std::string>> fetch_body() {
  auto client = manifest_client();
  if (!client) co_return std::unexpected(std::string("could not build the manifest HTTP client"));
  auto url = content_api_url("/api/integrations/manifest");
  if (!url) co_return std::unexpected(url.error());
  http::HttpRequest req;
  req.url = *url;
  req.timeout = std::chrono::seconds(20);
  req.connect_timeout = std::chrono::seconds(20);
  // The same limit as the parser's, applied while receiving, so an oversized answer need not be
  // held in full.
  req.max_bytes = kMaxManifestBytes;
  auto res = co_await client->send(std::move(req));
  if (!res) {
    // Separates two kinds of failure. A refused connection has no status and reads as "server
    // unavailable"; a body over the limit, or a failure after the status arrived, reads as
    // "invalid manifest".
    if (!res.error().after_status() && res.error().kind != http::ErrorKind::TooLarge)
      co_return std::unexpected(ui_error("rust.integrations.serverUnavailable",
                                         "The Brimo server is unavailable.", json::object(),
                                         res.error().message));
    co_return std::unexpected(ui_error("rust.integrations.invalidManifest",
                                       "The integrations manifest is invalid.", json::object(),
                                       res.error().message));
  }
  co_return std::move(res->body);
}

}  // namespace

// The reader's own description of the fault travels as the detail of the ui error, behind the
// general message.
runtime::awaitable<std::expected<Manifest, std::string>> fetch_integrations_manifest() {
  auto body = co_await fetch_body();
  if (!body) co_return std::unexpected(body.error());
  auto m = parse_manifest(*body);
  if (!m)
    co_return std::unexpected(ui_error("rust.integrations.invalidManifest",
                                       "The integrations manifest is invalid.", json::object(), m.error()));
  co_return std::move(*m);
}

// Applies the size, nesting, syntax and repeated-key checks but not the record checks. A document
// without "games" passes here and fails in fetch_integrations_manifest.
runtime::awaitable<std::expected<ordered_json, std::string>> fetch_integrations_manifest_json() {
  auto body = co_await fetch_body();
  if (!body) co_return std::unexpected(body.error());
  auto j = parse_manifest_json(*body);
  if (!j)
    co_return std::unexpected(ui_error("rust.integrations.invalidManifest",
                                       "The integrations manifest is invalid.", json::object(), j.error()));
  co_return std::move(*j);
}

}  // namespace brimo::mods
