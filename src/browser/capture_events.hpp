#pragma once
// The capture browser's WebSocket events ("Network.webSocket…"): the webcast socket found by its
// address, its handshake and frames logged with every secret masked, its first frames kept in the
// capture record, and the hand-over taken once the page sends its enter-room frame.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimo::browser {

inline constexpr const char* kWebcastHost = "webcast-ws.tiktok.com";

struct CaptureContext {
  std::string session;  // the capture's label, for the log lines
  std::string user;
  std::string webcast_host = kWebcastHost;
  std::function<void(std::string_view)> log;
  // Where "captured-live.json" goes; none unless the debug setting asks for it.
  std::optional<std::filesystem::path> dump_dir;
};

struct CaptureHandover {
  std::string webcast_url;
  std::vector<std::string> handshake_frames;
  std::uint64_t generation = 0;
};

// The names subscribed, in order.
inline constexpr const char* kCaptureEvents[] = {"Network.webSocketCreated",
                                                 "Network.webSocketWillSendHandshakeRequest",
                                                 "Network.webSocketHandshakeResponseReceived",
                                                 "Network.webSocketFrameReceived",
                                                 "Network.webSocketFrameSent",
                                                 "Network.webSocketClosed"};

// True when `url` is a wss address whose host is exactly the webcast host. A page's other sockets
// (one whose query merely names the host, say) never get the session's cookies.
bool is_webcast_socket(std::string_view url, std::string_view webcast_host);

// Standard Base64 with "=", CR and LF skipped; nothing on any other foreign character.
std::optional<std::string> decode_base64(std::string_view s);

// Handles one event (its JSON parameter text). Answers the hand-over when this event took it; the
// relay generation has then been incremented and the new value is the hand-over's.
std::optional<CaptureHandover> on_capture_socket_event(const CaptureContext& c, std::string_view event,
                                                       std::string_view params);

// Writes "captured-live.json" (the record's lock held) and logs the outcome.
void write_capture_dump(const CaptureContext& c, const struct CaptureRecord& r);

}  // namespace brimo::browser
