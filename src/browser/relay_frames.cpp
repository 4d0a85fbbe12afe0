/*
 * Stateless helpers for the bytes and text of the webcast connection. One group reads the id at
 * the head of a frame and builds the acknowledgement carrying it; another takes the room id from
 * an address and forms the cookie header. The rest turns a refused or failed connection into log
 * lines, with address queries and credential headers replaced by a marker.
 */
#include "browser/relay_frames.hpp"

#include <boost/beast/http/status.hpp>
#include <ostream>

#include "core/text.hpp"

namespace brimo::browser {

// Returns the value and the number of bytes used. Each byte adds seven bits, lowest group first,
// while its top bit says that more follow: AC 02 gives 0x2C + (2 << 7) = 300 in 2 bytes. Input
// that ends before a final byte gives none.
std::optional<std::pair<std::uint64_t, std::size_t>> read_varint(std::string_view bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes.size() && i < 10; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    // Nine bytes fill 63 bits, so the tenth supplies only bit 63, and a continuation bit there is
    // refused.
    if (i == 9) {
      if (b & 0x80) return std::nullopt;
      value |= static_cast<std::uint64_t>(b & 1) << 63;
      return std::pair{value, std::size_t{10}};
    }
    value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) return std::pair{value, i + 1};
  }
  return std::nullopt;
}

// Looks only at the head of the frame: an optional 0x08 field is skipped, then 0x10 must follow at
// once. For 08 05 10 AC 02, pos becomes 2 and the id is 300.
std::optional<std::uint64_t> frame_ack_id(std::string_view frame) {
  std::size_t pos = 0;
  if (!frame.empty() && static_cast<unsigned char>(frame[0]) == 0x08) {
    auto skipped = read_varint(frame.substr(1));
    if (!skipped) return std::nullopt;
    pos = 1 + skipped->second;
  }
  if (pos >= frame.size() || static_cast<unsigned char>(frame[pos]) != 0x10) return std::nullopt;
  auto id = read_varint(frame.substr(pos + 1));
  if (!id) return std::nullopt;
  return id->first;
}

// The result points into buf and is valid only as long as buf is. The longest id takes ten bytes,
// so with the lead byte and the tail, buf needs room for 23.
std::string_view build_ack_frame(std::uint64_t id, std::array<char, kMaxAckFrame>& buf) {
  std::size_t n = 0;
  buf[n++] = '\x10';
  // The body runs at least once, so id 0 still writes its single zero byte.
  do {
    unsigned char b = id & 0x7F;
    id >>= 7;
    if (id) b |= 0x80;
    buf[n++] = static_cast<char>(b);
  } while (id);
  // The literal is split before "ack" because a hex escape would otherwise swallow the letters
  // "ac" as digits. The loop copies 12 bytes and leaves out the terminating null.
  static constexpr char tail[] = "\x32\x02pb\x3A\x03" "ack\x42\x01-";
  for (std::size_t i = 0; i < 12; ++i) buf[n++] = tail[i];
  return {buf.data(), n};
}

std::string build_ack_frame(std::uint64_t id) {
  std::array<char, kMaxAckFrame> buf;
  return std::string(build_ack_frame(id, buf));
}

namespace {

bool room_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The backslash counts as an end so that an escaped quote, as in JSON text, closes the address
// too.
bool address_end(char c) { return c == ' ' || c == '"' || c == '\'' || c == '\\'; }

}  // namespace

// Takes the first fitting value and passes over unfit ones: "?roomId=&room_id=42#x" gives "42".
// Nothing is percent-decoded, and the accepted characters need no escaping, which matters because
// relay_path appends a room id as it is.
std::optional<std::string> room_id_from_url(std::string_view url) {
  const auto q = url.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(q + 1);
  rest = rest.substr(0, rest.find('#'));
  while (true) {
    const auto amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    const auto eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    if ((key == "roomId" || key == "roomid" || key == "room_id") && !value.empty() && value.size() <= 128) {
      bool fit = true;
      for (char c : value) fit = fit && room_id_char(c);
      if (fit) return std::string(value);
    }
    if (amp == std::string_view::npos) return std::nullopt;
    rest = rest.substr(amp + 1);
  }
}

// An empty value counts as absent. Both present give "sessionid=a; ttwid=b;", with the closing
// semicolon; neither gives none, not an empty header.
std::optional<std::string> webcast_cookie_header(const std::optional<std::string>& sessionid,
                                                 const std::optional<std::string>& ttwid) {
  std::string out;
  if (sessionid && !sessionid->empty()) out = "sessionid=" + *sessionid;
  if (ttwid && !ttwid->empty()) {
    if (!out.empty()) out += "; ";
    out += "ttwid=" + *ttwid;
  }
  if (out.empty()) return std::nullopt;
  return out + ";";
}

// Refuses controls, blanks and non-ASCII bytes as well as the separators, so an accepted value can
// neither end its cookie early nor break the header line. An empty value passes.
bool cookie_value_ok(std::string_view value) {
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == ';' || c == ',' || c == '\\') return false;
  }
  return true;
}

std::string redact_url_queries(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 3, "://") != 0) {
      out.push_back(text[i++]);
      continue;
    }
    out.append("://");
    i += 3;
    while (i < text.size() && !address_end(text[i]) && text[i] != '?') out.push_back(text[i++]);
    if (i < text.size() && text[i] == '?') {
      out.append("?<REDACTED>");
      while (i < text.size() && !address_end(text[i])) ++i;
    }
    // The character that ended the address (if any) is copied by the outer loop.
  }
  return out;
}

std::string_view url_without_query(std::string_view url) { return url.substr(0, url.find('?')); }

namespace {

std::string status_text(unsigned status) {
  const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  std::string phrase(reason.data(), reason.size());
  // Beast answers "<unknown-status>" for a code it has no phrase for.
  if (phrase.empty() || phrase == "<unknown-status>") phrase = "<status desconhecido>";
  return std::to_string(status) + " " + phrase;
}

bool printable_header_value(std::string_view v) {
  for (char ch : v) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// Invalid sequences become U+FFFD, so what follows is valid UTF-8 to cut by code points.
std::string repair_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto cp = text::decode_utf8_at(s, i);
    if (cp.value == 0xFFFD && !(cp.length == 3 && s.compare(i, 3, "\xEF\xBF\xBD") == 0)) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(s.substr(i, cp.length));
    }
    // Advancing by at least one byte keeps the loop finite even if the decoder reports length 0.
    i += cp.length ? cp.length : 1;
  }
  return out;
}

}  // namespace

std::vector<std::string> webcast_refusal_lines(const HttpRefusal& r) {
  std::vector<std::string> lines;
  lines.push_back("[relay] TikTok respondeu HTTP " + status_text(r.status) + " (esperado 101). Headers:");
  // Headers are grouped by name whatever their case, so A, B, a are listed as A, a, B, each with
  // its original spelling.
  std::vector<std::string> names;  // lower-cased, in order of first appearance
  for (const auto& [name, value] : r.headers) {
    const auto lower = text::to_lower_ascii(name);
    bool seen = false;
    for (const auto& n : names) seen = seen || n == lower;
    if (!seen) names.push_back(lower);
  }
  for (const auto& lower : names) {
    // The substring test covers both "cookie" and "set-cookie".
    const bool secret = lower.find("cookie") != std::string::npos || lower == "authorization" ||
                        lower == "proxy-authorization";
    for (const auto& [name, value] : r.headers) {
      if (text::to_lower_ascii(name) != lower) continue;
      std::string shown = secret                          ? "<REDACTED>"
                          : printable_header_value(value) ? redact_url_queries(value)
                                                          : "<binario>";
      lines.push_back("[relay]   " + name + ": " + shown);
    }
  }
  if (r.body.empty()) {
    lines.push_back("[relay] resposta sem corpo");
  } else {
    // Repair comes first so that the cut falls on valid text. The limit applies to the redacted
    // text, while the logged size is that of the body as received.
    const std::string body = redact_url_queries(repair_utf8(r.body));
    lines.push_back("[relay] corpo da resposta (" + std::to_string(r.body.size()) +
                    " bytes): " + std::string(text::utf8_prefix(body, 1500)));
  }
  return lines;
}

std::string webcast_connect_error_line(std::string_view error) {
  return "[relay] erro de conexao (nao-HTTP): " + redact_url_queries(error);
}

}  // namespace brimo::browser
