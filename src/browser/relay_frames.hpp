#pragma once
// Small pure routines of the webcast relay: the leading varints of a push frame, the acknowledgement
// frame, the room id of the socket address, the Cookie header, and the masking of address queries in
// diagnostic texts.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brimo::browser {

// A base-128 varint from the first byte: (value, bytes consumed 1..10), or nothing when truncated or
// when a tenth byte has its high bit set (only its lowest bit counts, as bit 63).
std::optional<std::pair<std::uint64_t, std::size_t>> read_varint(std::string_view bytes);

// The acknowledgement id of a push frame: field 1 skipped when it leads, then field 2.
std::optional<std::uint64_t> frame_ack_id(std::string_view frame);

// 0x10, the id as a varint, "pb" (field 6), "ack" (field 7), "-" (field 8).
std::string build_ack_frame(std::uint64_t id);
// The same bytes in `buf` (no allocation: one of these goes out for every frame).
inline constexpr std::size_t kMaxAckFrame = 23;
std::string_view build_ack_frame(std::uint64_t id, std::array<char, kMaxAckFrame>& buf);

// The first "roomId", "roomid" or "room_id" of the query whose value is 1..128 of [A-Za-z0-9_-].
std::optional<std::string> room_id_from_url(std::string_view url);

// "sessionid=A; ttwid=B;" from the non-empty values; nothing when neither is.
std::optional<std::string> webcast_cookie_header(const std::optional<std::string>& sessionid,
                                                 const std::optional<std::string>& ttwid);

// True for a value that can stand in a Cookie header as it is: visible ASCII without `"`, `;`, `,`
// or `\` (the cookie-octet set). Anything else would let a page inject header text.
bool cookie_value_ok(std::string_view value);

// Every address ("://" onward) in `text` gets its query replaced by "?<REDACTED>".
std::string redact_url_queries(std::string_view text);

// The address up to its first "?" (what a log line may show of it).
std::string_view url_without_query(std::string_view url);

// One line per fact of a refused opening handshake (status, headers, body), ready for the log.
struct HttpRefusal {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;
};
std::vector<std::string> webcast_refusal_lines(const HttpRefusal& r);

// "[relay] erro de conexao (nao-HTTP): {}"
std::string webcast_connect_error_line(std::string_view error);

}  // namespace brimo::browser
