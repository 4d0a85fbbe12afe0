/*
 * Reads the service's JSON answers into records and writes records back as JSON with a fixed
 * member order. The record readers parse under a depth limit, check the outer shape and then take
 * the fields one by one; the first missing or mistyped field ends the read with a message that
 * names it, and no partial record is returned. Members that are not looked up are ignored. The
 * usage answer is read without a record, as any JSON value. Small text helpers for refusals, path
 * segments and file extensions complete the set.
 */
#include "media/records.hpp"

#include <array>

#include "core/http.hpp"
#include "core/strict_json.hpp"

namespace brimo::media {

namespace {

using Fields = const ordered_json&;

// Unlike read_any_json, this does not ask the parser to allow repeated members.
std::expected<ordered_json, std::string> parse_answer(std::string_view body) {
  strict_json::Options o;
  o.max_depth = kMaxAnswerDepth;
  return strict_json::parse(body, o);
}

// Names the field and the type wanted, but not the value received, as in: invalid type for "ext":
// expected a string.
std::string type_error(std::string_view key, std::string_view want) {
  return "invalid type for \"" + std::string(key) + "\": expected " + std::string(want);
}

// An empty string is accepted; null is refused as a wrong type, not as a missing field.
std::expected<std::string, std::string> required_text(Fields obj, std::string_view key) {
  auto it = obj.find(std::string(key));
  if (it == obj.end()) return std::unexpected("missing field \"" + std::string(key) + "\"");
  if (!it->is_string()) return std::unexpected(type_error(key, "a string"));
  return it->get<std::string>();
}

// An absent member and an explicit null both give an empty optional, so they can't be told apart
// later, and text_or_null writes either one as null.
std::expected<std::optional<std::string>, std::string> optional_text(Fields obj, std::string_view key) {
  auto it = obj.find(std::string(key));
  if (it == obj.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return std::unexpected(type_error(key, "a string or null"));
  return std::optional(it->get<std::string>());
}

std::expected<std::uint64_t, std::string> required_size(Fields obj, std::string_view key) {
  auto it = obj.find(std::string(key));
  if (it == obj.end()) return std::unexpected("missing field \"" + std::string(key) + "\"");
  // A fraction, an exponent form or a number past 2^64 - 1 is read as a float and refused here.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // Accepts a zero that is held as a signed integer. A negative number such as -5 goes on to the
  // type error.
  if (it->is_number_integer() && it->get<std::int64_t>() == 0) return 0;
  return std::unexpected(type_error(key, "an unsigned 64-bit integer"));
}

// kind is touched only when with_kind is set, so it may be null otherwise and must not be null
// then. An object with several faults is reported by the first one in the reading order below.
std::expected<VideoInfo, std::string> video_info_of(const ordered_json& v, bool with_kind,
                                                    std::string* kind) {
  if (!v.is_object()) return std::unexpected(std::string("expected an upload object"));
  VideoInfo out;
  // This helper and take_opt return the error, so an empty optional means success. That is the
  // reverse of the readers they wrap, where holding a value means success.
  auto take = [&](std::string_view key, std::string& into) -> std::optional<std::string> {
    auto t = required_text(v, key);
    if (!t) return t.error();
    into = std::move(*t);
    return std::nullopt;
  };
  auto take_opt = [&](std::string_view key, std::optional<std::string>& into) -> std::optional<std::string> {
    auto t = optional_text(v, key);
    if (!t) return t.error();
    into = std::move(*t);
    return std::nullopt;
  };
  if (auto e = take("id", out.id)) return std::unexpected(*e);
  if (with_kind)
    if (auto e = take("kind", *kind)) return std::unexpected(*e);
  if (auto e = take("filename", out.filename)) return std::unexpected(*e);
  if (auto e = take_opt("displayName", out.display_name)) return std::unexpected(*e);
  if (auto e = take("ext", out.ext)) return std::unexpected(*e);
  auto size = required_size(v, "sizeBytes");
  if (!size) return std::unexpected(size.error());
  out.size_bytes = *size;
  if (auto e = take_opt("createdAt", out.created_at)) return std::unexpected(*e);
  if (auto e = take_opt("lastUsedAt", out.last_used_at)) return std::unexpected(*e);
  if (auto e = take("previewUrl", out.preview_url)) return std::unexpected(*e);
  if (auto e = take("thumbnailUrl", out.thumbnail_url)) return std::unexpected(*e);
  return out;
}

// The pointer leads into doc, so doc has to outlive it; both list readers keep their document in a
// local until the loop is done.
std::expected<const ordered_json*, std::string> uploads_array(const ordered_json& doc) {
  if (!doc.is_object()) return std::unexpected(std::string("expected an object with \"uploads\""));
  auto it = doc.find("uploads");
  if (it == doc.end()) return std::unexpected(std::string("missing field \"uploads\""));
  if (!it->is_array()) return std::unexpected(type_error("uploads", "an array"));
  return &*it;
}

ordered_json text_or_null(const std::optional<std::string>& t) {
  return t ? ordered_json(*t) : ordered_json(nullptr);
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the
// output, with kind in second place when it is given. An absent optional text is written as null
// and not left out, so the set of members stays the same.
void write_fields(ordered_json& o, const VideoInfo& v, const std::string* kind) {
  o["id"] = v.id;
  if (kind) o["kind"] = *kind;
  o["filename"] = v.filename;
  o["displayName"] = text_or_null(v.display_name);
  o["ext"] = v.ext;
  o["sizeBytes"] = v.size_bytes;
  o["createdAt"] = text_or_null(v.created_at);
  o["lastUsedAt"] = text_or_null(v.last_used_at);
  o["previewUrl"] = v.preview_url;
  o["thumbnailUrl"] = v.thumbnail_url;
}

}  // namespace

std::expected<UploadResp, std::string> read_upload_resp(std::string_view body) {
  auto doc = parse_answer(body);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return std::unexpected(std::string("expected an upload answer object"));
  UploadResp r;
  // Each key is paired with the member it fills. r is discarded on the first failure, so a
  // half-filled record never gets out.
  for (auto [key, into] :
       std::array<std::pair<const char*, std::string*>, 4>{{{"fileId", &r.file_id},
                                                            {"filename", &r.filename},
                                                            {"previewUrl", &r.preview_url},
                                                            {"thumbnailUrl", &r.thumbnail_url}}}) {
    auto t = required_text(*doc, key);
    if (!t) return std::unexpected(t.error());
    *into = std::move(*t);
  }
  auto size = required_size(*doc, "sizeBytes");
  if (!size) return std::unexpected(size.error());
  r.size_bytes = *size;
  return r;
}

// Both members are optional, so {} is read successfully with neither set. A member of the wrong
// type fails the whole read: with a number as message, a good error text beside it is lost too.
std::expected<ErrResp, std::string> read_err_resp(std::string_view body) {
  auto doc = parse_answer(body);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return std::unexpected(std::string("expected an error object"));
  ErrResp r;
  auto m = optional_text(*doc, "message");
  if (!m) return std::unexpected(m.error());
  auto e = optional_text(*doc, "error");
  if (!e) return std::unexpected(e.error());
  r.message = std::move(*m);
  r.error = std::move(*e);
  return r;
}

std::expected<std::vector<VideoInfo>, std::string> read_video_list(std::string_view body) {
  auto doc = parse_answer(body);
  if (!doc) return std::unexpected(doc.error());
  auto arr = uploads_array(*doc);
  if (!arr) return std::unexpected(arr.error());
  std::vector<VideoInfo> out;
  out.reserve((*arr)->size());
  for (const auto& el : **arr) {
    auto v = video_info_of(el, false, nullptr);
    // One record is appended for each element read, so the size is the index of the element that
    // failed: after two good ones the message starts with uploads[2].
    if (!v) return std::unexpected("uploads[" + std::to_string(out.size()) + "]: " + v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

std::expected<std::vector<Item>, std::string> read_item_list(std::string_view body) {
  auto doc = parse_answer(body);
  if (!doc) return std::unexpected(doc.error());
  auto arr = uploads_array(*doc);
  if (!arr) return std::unexpected(arr.error());
  std::vector<Item> out;
  out.reserve((*arr)->size());
  for (const auto& el : **arr) {
    Item item;
    // The kind is written straight into the item, while the other fields come back in the returned
    // record.
    auto v = video_info_of(el, true, &item.kind);
    if (!v) return std::unexpected("uploads[" + std::to_string(out.size()) + "]: " + v.error());
    item.info = std::move(*v);
    out.push_back(std::move(item));
  }
  return out;
}

std::expected<VideoInfo, std::string> read_rename_resp(std::string_view body) {
  auto doc = parse_answer(body);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return std::unexpected(std::string("expected an object with \"upload\""));
  auto it = doc->find("upload");
  if (it == doc->end()) return std::unexpected(std::string("missing field \"upload\""));
  auto v = video_info_of(*it, false, nullptr);
  // The prefix shows that the fault is inside the nested object, as in: upload: missing field
  // "id".
  if (!v) return std::unexpected("upload: " + v.error());
  return v;
}

// The result can be any JSON value, even a bare number or null, so a caller that needs an object
// has to check for one.
std::expected<json, std::string> read_any_json(std::string_view body) {
  strict_json::Options o;
  o.max_depth = kMaxAnswerDepth;
  o.allow_duplicate_members = true;  // taken as it comes: the last of a repeated key stands
  auto doc = strict_json::parse(body, o);
  if (!doc) return std::unexpected(doc.error());
  // Re-read into the sorted form; integers keep their exact value, other numbers stay doubles.
  return json::parse(doc->dump());
}

ordered_json write_video_info(const VideoInfo& v) {
  ordered_json o = ordered_json::object();
  write_fields(o, v, nullptr);
  return o;
}

ordered_json write_item(const Item& item) {
  ordered_json o = ordered_json::object();
  write_fields(o, item.info, &item.kind);
  return o;
}

// message is preferred to error, and a message that is present but empty still wins.
// {"error":"busy"} gives busy; a body that is not JSON, or that has neither member, gives the text
// made from the status.
std::string refusal_detail(std::string_view body, long status) {
  if (auto e = read_err_resp(body)) {
    if (e->message) return *e->message;
    if (e->error) return *e->error;
  }
  return "HTTP " + http::status_text(status);
}

// Works on bytes, so a character of several bytes becomes several escapes. "a/b c" becomes
// "a%2Fb%20c". A percent sign is escaped as well, so text that is already encoded would be encoded
// twice: "%2F" becomes "%252F".
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The unsigned type matters for the table lookup: as a signed char, a byte above 127 would make
  // c >> 4 a negative index.
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Takes what follows the last dot, in lower case: "Clip.TAR.GZ" gives ".gz". A name without a dot,
// or with just a leading one such as ".profile", gives an empty string, and "clip." gives ".". It
// expects a bare file name, since a dot in a directory part would count too.
std::string local_extension(std::string_view file_name) {
  auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  std::string out = ".";
  // Only A to Z are changed, whatever the locale; other bytes, including those of UTF-8
  // characters, are copied as they are.
  for (char c : file_name.substr(dot + 1))
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return out;
}

}  // namespace brimo::media
