/*
 * Turns catalogue text into checked records and decides between a published and a cached
 * catalogue. validate_trust_catalog works in two passes: CatalogReader follows the parser's events
 * through a small state machine, building records and stopping at the first wrong shape, and then
 * the finished records are checked value by value. choose_trust_catalog compares manifest versions
 * first and content only when they are equal, and relies on its inputs having been validated. No
 * state is kept from one call to the next.
 */
#include <algorithm>
#include <array>
#include <iostream>
#include <limits>
#include <unordered_set>

#include "core/json.hpp"
#include "trust/catalog.hpp"

// The strict reader of the catalogue and the choice between the published and the cached one: pure
// code, apart from the network and the disk.
namespace brimo::trust {

namespace {

// A reader for exactly this document: one object of four keys whose "artifacts" holds objects of five.
// It builds the records as it reads, so an unknown or repeated key, a value of another type or any
// other nesting ends the parse at once, whatever follows.
class CatalogReader : public nlohmann::json_sax<json> {
 public:
  // Filled while the text is being read, so it is complete only after a parse that succeeded.
  ArtifactCatalog catalog;
  std::string error;

  // Only an artifact's version may be null; the optional stays empty, just as when the key is
  // absent.
  bool null() override {
    if (where_ == Where::ArtifactValue && key_ == Key::Version) return value_done();
    return type_error();
  }
  bool boolean(bool) override { return type_error(); }
  // The parser reports numbers with a minus sign here and the others in number_unsigned. A value
  // like -5 must stop before the cast, which would make it a huge positive number.
  bool number_integer(number_integer_t v) override {
    if (v < 0) return type_error();
    return number_unsigned(static_cast<number_unsigned_t>(v));
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (where_ == Where::RootValue && key_ == Key::SchemaVersion) {
      // Without this test the cast would turn 4294967297 into 1, and the file would pass as schema
      // version 1.
      if (v > std::numeric_limits<std::uint32_t>::max()) return type_error();
      catalog.schema_version = static_cast<std::uint32_t>(v);
      return value_done();
    }
    if (where_ == Where::RootValue && key_ == Key::ManifestVersion) {
      catalog.manifest_version = v;
      return value_done();
    }
    if (where_ == Where::ArtifactValue && key_ == Key::Size) {
      // back() is valid because ArtifactValue can be reached only after start_object has appended
      // a record.
      catalog.artifacts.back().size = v;
      return value_done();
    }
    return type_error();
  }
  // Receives 1.0 and 1e3, and also integers too large for 64 bits, which the parser hands over as
  // floating point.
  bool number_float(number_float_t, const string_t&) override { return type_error(); }
  bool string(string_t& v) override {
    if (where_ == Where::RootValue && key_ == Key::Algorithm) {
      catalog.algorithm = std::move(v);
      return value_done();
    }
    // A string for another root key, such as a quoted schemaVersion, ends here, as does a string
    // in place of the whole document.
    if (where_ != Where::ArtifactValue) return type_error();
    auto& a = catalog.artifacts.back();
    switch (key_) {
      case Key::Id:
        a.id = std::move(v);
        break;
      case Key::File:
        a.file = std::move(v);
        break;
      case Key::Sha256:
        a.sha256 = std::move(v);
        break;
      case Key::Version:
        a.version = std::move(v);
        break;
      // Reached for a quoted size, such as "12" instead of 12.
      default:
        return type_error();
    }
    return value_done();
  }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) override {
    if (where_ == Where::Start) {
      where_ = Where::RootKey;
      return true;
    }
    if (where_ == Where::ArtifactsItem) {
      // Stops a huge list early. Record 2049 is still stored, and the count check in
      // validate_trust_catalog refuses it; record 2050 ends the parse here.
      if (catalog.artifacts.size() >= kMaxArtifacts + 1) return fail("too many artifacts");
      catalog.artifacts.emplace_back();
      // Keys are tracked per artifact, so the bits of the previous one must go, or its keys would
      // count as repeated.
      artifact_seen_ = 0;
      where_ = Where::ArtifactKey;
      return true;
    }
    return type_error();
  }
  // The bit numbers are the positions of the names in the tables of key(), so both places must
  // change together. The version has bit 4 there and is not listed here, which makes it optional.
  bool end_object() override {
    if (where_ == Where::RootKey) {
      for (auto [bit, name] : std::array<std::pair<unsigned, const char*>, 4>{{{1u << 0, "schemaVersion"},
                                                                               {1u << 1, "manifestVersion"},
                                                                               {1u << 2, "algorithm"},
                                                                               {1u << 3, "artifacts"}}})
        if (!(root_seen_ & bit)) return fail(std::string("missing key \"") + name + "\"");
      where_ = Where::End;
      return true;
    }
    if (where_ == Where::ArtifactKey) {
      for (auto [bit, name] : std::array<std::pair<unsigned, const char*>, 4>{
               {{1u << 0, "id"}, {1u << 1, "file"}, {1u << 2, "size"}, {1u << 3, "sha256"}}})
        if (!(artifact_seen_ & bit)) return fail(std::string("artifact is missing key \"") + name + "\"");
      where_ = Where::ArtifactsItem;
      return true;
    }
    return fail("unexpected end of object");
  }
  // The only array allowed is the value of "artifacts". An empty one passes here and is refused
  // later by the count check.
  bool start_array(std::size_t) override {
    if (where_ == Where::RootValue && key_ == Key::Artifacts) {
      where_ = Where::ArtifactsItem;
      return true;
    }
    return type_error();
  }
  bool end_array() override {
    if (where_ != Where::ArtifactsItem) return fail("unexpected end of array");
    // The array was the value of a root key, so this does the work of value_done for it.
    where_ = Where::RootKey;
    return true;
  }

  // The parser hands over names with their escapes resolved, so a repeated key spelled with an
  // escape is still recognised.
  bool key(string_t& k) override {
    if (where_ == Where::RootKey) {
      static constexpr std::array<std::pair<std::string_view, Key>, 4> keys{
          {{"schemaVersion", Key::SchemaVersion},
           {"manifestVersion", Key::ManifestVersion},
           {"algorithm", Key::Algorithm},
           {"artifacts", Key::Artifacts}}};
      return take_key(k, keys, root_seen_, Where::RootValue);
    }
    if (where_ == Where::ArtifactKey) {
      static constexpr std::array<std::pair<std::string_view, Key>, 5> keys{{{"id", Key::Id},
                                                                             {"file", Key::File},
                                                                             {"size", Key::Size},
                                                                             {"sha256", Key::Sha256},
                                                                             {"version", Key::Version}}};
      return take_key(k, keys, artifact_seen_, Where::ArtifactValue);
    }
    return fail("unexpected key");
  }

  // Syntax errors come in here from the parser, while the other callbacks report errors of shape.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    return fail(ex.what());
  }

 private:
  // What the parser may deliver next. The Key states wait for a name or the end of the object, the
  // Value states for the value of key_, and ArtifactsItem for another artifact or the end of the
  // list.
  enum class Where { Start, RootKey, RootValue, ArtifactsItem, ArtifactKey, ArtifactValue, End };
  enum class Key {
    None,
    SchemaVersion,
    ManifestVersion,
    Algorithm,
    Artifacts,
    Id,
    File,
    Size,
    Sha256,
    Version
  };

  // Finds the name in the table and uses its position as its bit in seen. "size" is at position 2
  // and sets the value 4; a second "size" finds that bit set and is refused.
  template <std::size_t N>
  bool take_key(const std::string& k, const std::array<std::pair<std::string_view, Key>, N>& keys,
                unsigned& seen, Where next) {
    for (std::size_t i = 0; i < N; ++i) {
      if (keys[i].first != k) continue;
      if (seen & (1u << i)) return fail("key \"" + k + "\" given twice");
      seen |= 1u << i;
      key_ = keys[i].second;
      where_ = next;
      return true;
    }
    // The name is cut to 64 bytes so that a very long key cannot swell the error text.
    return fail("unknown key \"" + k.substr(0, 64) + "\"");
  }
  bool value_done() {
    where_ = where_ == Where::RootValue ? Where::RootKey : Where::ArtifactKey;
    return true;
  }
  // Chooses the message by position, so a document that starts with a list is told it must be an
  // object.
  bool type_error() {
    if (where_ == Where::Start) return fail("the catalog must be a JSON object");
    if (where_ == Where::ArtifactsItem) return fail("each artifact must be an object");
    return fail("a value has the wrong type");
  }
  // Keeps the first reason and returns false, which tells the parser to stop.
  bool fail(std::string why) {
    if (error.empty()) error = std::move(why);
    return false;
  }

  Where where_ = Where::Start;
  Key key_ = Key::None;
  unsigned root_seen_ = 0;
  unsigned artifact_seen_ = 0;
};

bool ascii_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_alnum(unsigned char c) { return ascii_alpha(c) || (c >= '0' && c <= '9'); }

bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  return std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return ascii_alnum(c) || c == '-' || c == '.' || c == ':' || c == '_';
  });
}

// Accepts a name only if it stays a single path component: no separators, no "..", no drive prefix
// such as "C:". The test for ".." looks anywhere in the name, so a..b.zip is refused too. A NUL
// can arrive through a JSON escape.
bool valid_file(std::string_view f) {
  if (f.empty() || f.size() > 255) return false;
  if (f.find_first_of("/\\") != std::string_view::npos) return false;
  if (f.find("..") != std::string_view::npos) return false;
  if (f == ".") return false;
  if (f.size() >= 2 && ascii_alpha(static_cast<unsigned char>(f[0])) && f[1] == ':') return false;
  return f.find('\0') == std::string_view::npos;
}

// Upper and lower case are both accepted and kept as written, so same_catalog_content treats the
// same digest in another case as a change.
bool valid_sha(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

bool valid_version(std::string_view v) {
  if (v.empty() || v.size() > 64) return false;
  return std::all_of(v.begin(), v.end(), [](unsigned char c) {
    return ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '_';
  });
}

void log_line(const std::string& line) { std::cerr << line + "\n" << std::flush; }

}  // namespace

std::expected<ArtifactCatalog, std::string> validate_trust_catalog(std::string_view text) {
  if (text.empty() || text.size() > kMaxCatalogBytes)
    return std::unexpected("catalog size is outside the accepted range");
  // The parser would skip a byte-order mark silently, so it has to be looked for first.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("invalid catalog JSON: byte-order mark");
  CatalogReader reader;
  // The final true asks for strict parsing: anything but white space after the closing brace is an
  // error.
  bool ok = json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json, true);
  if (!ok || !reader.error.empty()) {
    return std::unexpected("invalid catalog JSON: " +
                           (reader.error.empty() ? std::string("parse failed") : reader.error));
  }
  ArtifactCatalog& c = reader.catalog;
  if (c.schema_version != 1)
    return std::unexpected("unsupported schemaVersion " + std::to_string(c.schema_version));
  if (c.manifest_version == 0) return std::unexpected("manifestVersion must be greater than zero");
  // An exact comparison, so "SHA256" is refused.
  if (c.algorithm != "sha256") return std::unexpected("algorithm must be sha256");
  if (c.artifacts.empty() || c.artifacts.size() > kMaxArtifacts)
    return std::unexpected("artifact count is outside the accepted range");
  // Holds views into the ids of the records, which must not be changed or moved while the loop
  // runs.
  std::unordered_set<std::string_view> seen;
  seen.reserve(c.artifacts.size());
  for (const auto& a : c.artifacts) {
    // The id comes first because the messages below quote it; by then it is known to be short and
    // made of plain characters.
    if (!valid_id(a.id)) return std::unexpected("catalog contains an invalid artifact id");
    if (!seen.insert(a.id).second) return std::unexpected("duplicate artifact id: " + a.id);
    if (!valid_file(a.file)) return std::unexpected("invalid file name for " + a.id);
    // An artifact of exactly 68,719,476,736 bytes is accepted, one byte more is not, and neither
    // is an empty one.
    if (a.size < 1 || a.size > kMaxArtifactSize) return std::unexpected("invalid size for " + a.id);
    if (!valid_sha(a.sha256)) return std::unexpected("invalid sha256 for " + a.id);
    if (a.version && !valid_version(*a.version)) return std::unexpected("invalid version for " + a.id);
  }
  return std::move(reader.catalog);
}

bool same_catalog_content(const ArtifactCatalog& a, const ArtifactCatalog& b) {
  return a.schema_version == b.schema_version && a.algorithm == b.algorithm && a.artifacts == b.artifacts;
}

// With version 8 cached, a published 7 loses, a 9 wins, and another 8 wins only with the same
// content. When the cached one wins, the cache file is left as it is.
std::expected<CatalogChoice, std::string> choose_trust_catalog(std::optional<ArtifactCatalog> remote,
                                                               std::optional<ArtifactCatalog> cached) {
  if (!remote && !cached) return std::unexpected("no valid remote or cached trust catalog");
  if (!remote) return CatalogChoice{std::move(*cached), false, false};
  // There is no version to compare with, so the published catalogue is taken and becomes the
  // measure for later fetches.
  if (!cached) return CatalogChoice{std::move(*remote), true, true};
  if (remote->manifest_version < cached->manifest_version) {
    log_line("[artifact-trust] rejected rollback from version " + std::to_string(cached->manifest_version) +
             " to " + std::to_string(remote->manifest_version));
    return CatalogChoice{std::move(*cached), false, false};
  }
  if (remote->manifest_version > cached->manifest_version)
    return CatalogChoice{std::move(*remote), true, true};
  // The records are equal but the text may differ, in spacing for example, so the cache is
  // rewritten with the published bytes.
  if (same_catalog_content(*remote, *cached)) return CatalogChoice{std::move(*remote), true, true};
  // A change of content needs a higher manifestVersion. Under the same number the two cannot be
  // ordered, so the cached one stays.
  log_line("[artifact-trust] rejected changed catalog reusing manifestVersion " +
           std::to_string(cached->manifest_version));
  return CatalogChoice{std::move(*cached), false, false};
}

}  // namespace brimo::trust
