#pragma once
// Secrets in the desktop's Secret Service (libsecret), keyed by a name and the folder they belong to.
// Reachable only over an existing session bus with an unlocked default collection: the store never
// starts a bus and never raises an unlock prompt; callers fall back to their own file otherwise.
// Every call blocks (D-Bus): run it on the blocking pool.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brimo::secret_store {

// True when a Secret Service answers on the session bus with an unlocked default collection.
bool available();

std::expected<std::optional<std::string>, std::string> load(std::string_view name, std::string_view scope);
std::expected<void, std::string> store(std::string_view name, std::string_view scope, std::string_view label,
                                       std::string_view secret);
std::expected<void, std::string> clear(std::string_view name, std::string_view scope);

}  // namespace brimo::secret_store
