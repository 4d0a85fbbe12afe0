/*
 * Reads, writes and removes text secrets through libsecret's blocking calls. An item is found by
 * its name and scope under one schema, so storing, loading and clearing must be given the same
 * pair. The check for a usable store is separate and the other calls do not make it themselves, so
 * a caller asks it first. Failures come back as text.
 */
#include "session/secret_store.hpp"

#include <libsecret/secret.h>

#include <cstdlib>
#include <memory>

namespace brimo::secret_store {

namespace {

const SecretSchema* schema() {
  // With SECRET_SCHEMA_NONE the schema's name is part of the match, so after a change of that name
  // the items already stored would no longer be found. The entry with a null name ends the
  // attribute list.
  static const SecretSchema s = {
      "com.rivivovevo.vovuvirudirav.Secret",
      SECRET_SCHEMA_NONE,
      {
          {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"scope", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Takes ownership of e: the text is copied, then the error freed, so the caller must not use it
// again.
std::string take_error(GError* e, std::string_view what) {
  std::string msg = std::string(what) + ": " + (e && e->message ? e->message : "unknown error");
  if (e) g_error_free(e);
  return msg;
}

template <class T>
struct GObjectDeleter {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};

}  // namespace

bool available() {
  // Without a session bus libsecret would try to start one; there is nothing to reach then.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) return false;
  GError* err = nullptr;
  std::unique_ptr<SecretService, GObjectDeleter<SecretService>> service(
      secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err));
  if (!service) {
    if (err) g_error_free(err);
    return false;
  }
  std::unique_ptr<SecretCollection, GObjectDeleter<SecretCollection>> collection(
      secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err));
  if (!collection) {
    if (err) g_error_free(err);
    return false;
  }
  // A locked collection would raise a prompt at the first read or write.
  return !secret_collection_get_locked(collection.get());
}

std::expected<std::optional<std::string>, std::string> load(std::string_view name, std::string_view scope) {
  // The C calls need null-terminated text, which a string_view does not promise.
  std::string n(name), s(scope);
  GError* err = nullptr;
  gchar* value = secret_password_lookup_sync(schema(), nullptr, &err, "name", n.c_str(), "scope", s.c_str(), nullptr);
  // Null stands both for a failure and for no such secret, so err is tested first.
  if (err) return std::unexpected(take_error(err, "Secret Service lookup failed"));
  if (!value) return std::optional<std::string>{};
  std::string out(value);
  secret_password_free(value);
  return std::optional<std::string>(std::move(out));
}

std::expected<void, std::string> store(std::string_view name, std::string_view scope, std::string_view label,
                                       std::string_view secret) {
  std::string n(name), s(scope), l(label), v(secret);
  GError* err = nullptr;
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, l.c_str(), v.c_str(), nullptr, &err,
                                           "name", n.c_str(), "scope", s.c_str(), nullptr);
  if (!ok || err) return std::unexpected(take_error(err, "Secret Service store failed"));
  return {};
}

std::expected<void, std::string> clear(std::string_view name, std::string_view scope) {
  std::string n(name), s(scope);
  GError* err = nullptr;
  secret_password_clear_sync(schema(), nullptr, &err, "name", n.c_str(), "scope", s.c_str(), nullptr);
  // The return value is not used: it is false also when nothing matched, and clearing an absent
  // secret counts as success.
  if (err) return std::unexpected(take_error(err, "Secret Service clear failed"));
  return {};
}

}  // namespace brimo::secret_store
