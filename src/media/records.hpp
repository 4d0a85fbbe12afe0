#pragma once
// The records of the live service's upload answers, read strictly (a named key twice, a missing or
// null required key or a value of the wrong type refuses the whole answer; unnamed keys are skipped),
// and the records written back to the page with every key in a fixed order.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace brimo::media {

// Deepest nesting an answer of the service may have; anything deeper is refused unread.
inline constexpr std::size_t kMaxAnswerDepth = 16;

struct UploadResp {
  std::string file_id;
  std::string filename;
  std::uint64_t size_bytes = 0;
  std::string preview_url;
  std::string thumbnail_url;
};

struct ErrResp {
  std::optional<std::string> message;
  std::optional<std::string> error;
};

// One upload as the page sees it; `kind` is written only for an Item.
struct VideoInfo {
  std::string id;
  std::string filename;
  std::optional<std::string> display_name;
  std::string ext;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> created_at;
  std::optional<std::string> last_used_at;
  std::string preview_url;
  std::string thumbnail_url;
};

struct Item {
  std::string kind;
  VideoInfo info;
};

std::expected<UploadResp, std::string> read_upload_resp(std::string_view body);
std::expected<ErrResp, std::string> read_err_resp(std::string_view body);
// {"uploads": [VideoInfo...]}
std::expected<std::vector<VideoInfo>, std::string> read_video_list(std::string_view body);
// {"uploads": [Item...]}
std::expected<std::vector<Item>, std::string> read_item_list(std::string_view body);
// {"upload": VideoInfo}
std::expected<VideoInfo, std::string> read_rename_resp(std::string_view body);
// Any one JSON value, written back compactly with sorted object keys.
std::expected<json, std::string> read_any_json(std::string_view body);

ordered_json write_video_info(const VideoInfo& v);
ordered_json write_item(const Item& item);

// The logged cause of a refused request: the service's "message", else its "error", else
// "HTTP <status> <reason>" (also when the body is not a valid error record).
std::string refusal_detail(std::string_view body, long status);

// Every byte but A-Z a-z 0-9 - . _ ~ as %XX (upper-case): a query value or one path segment.
std::string percent_encode(std::string_view text);
// "." and the lower-cased extension of a file name, or "" when it has none (a leading dot alone
// does not count).
std::string local_extension(std::string_view file_name);

}  // namespace brimo::media
