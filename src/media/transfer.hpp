#pragma once
// What the media commands share: the HTTP client of the library, the request frame with its limits,
// and the registration of the upload commands.
#include <expected>
#include <memory>
#include <string>

#include "core/http.hpp"
#include "shell/dispatcher.hpp"

namespace brimo::media {

// Answers of the service are small records; anything larger is refused.
inline constexpr std::uint64_t kMaxAnswerBytes = 4u << 20;

struct Codes {
  std::string code;
  std::string fallback;
};

// The library's client: no connection is kept, so no request ever rides on another's.
std::expected<std::shared_ptr<http::Client>, std::string> media_client();

// A request with the bearer header, no User-Agent, no redirects followed, no limit on the whole
// exchange and the library's connect and stall limits.
http::HttpRequest base_request(std::string method, std::string url, const std::string& token);

}  // namespace brimo::media

namespace brimo::commands {
void register_video_upload_commands(shell::CommandTable& t);
void register_image_upload_commands(shell::CommandTable& t);
}  // namespace brimo::commands
