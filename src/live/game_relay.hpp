#pragma once
// The local relay that forwards live events, signed, to connected game modifications.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/experimental/concurrent_channel.hpp>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "shell/app.hpp"

namespace brimo {

// One message on the relay channel: its text and, worked out once by whichever connection needs it
// first and shared by the others, the text as a JSON string.
class RelayMessage {
 public:
  explicit RelayMessage(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  // The text quoted and escaped as a JSON string; nothing when it is not UTF-8.
  const std::optional<std::string>& quoted() const;

 private:
  std::string text_;
  mutable std::once_flag once_;
  mutable std::optional<std::string> quoted_;
};

// A broadcast ring of text messages: a send never waits; when the ring is full a new message overwrites
// the oldest; every subscriber reads at its own position and sees what was sent after it subscribed,
// unless it falls more than a ring behind (then it skips to the oldest message still held).
class RelayChannel : public std::enable_shared_from_this<RelayChannel> {
 public:
  using Doorbell = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  class Subscription {
   public:
    Subscription(std::shared_ptr<RelayChannel> channel, boost::asio::any_io_executor ex);
    ~Subscription();
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    struct Item {
      std::shared_ptr<const std::string> text;  // empty for a lag notice
      bool lagged = false;
      std::shared_ptr<const RelayMessage> message;  // holds `text`
    };
    // The next item, or nothing when this subscriber has read everything sent so far.
    std::optional<Item> take();
    bool pending() const;
    // Wakes up on a send, or on ring() from this subscriber's own owner.
    runtime::awaitable<void> wait();
    void ring();

   private:
    friend class RelayChannel;
    std::shared_ptr<RelayChannel> channel_;
    std::uint64_t position_ = 0;
    Doorbell doorbell_;
  };

  explicit RelayChannel(std::size_t capacity);
  std::size_t capacity() const { return ring_.size(); }
  std::size_t subscriber_count() const;
  // False, with nothing stored, when nobody is subscribed.
  bool send(std::string text);
  std::unique_ptr<Subscription> subscribe(boost::asio::any_io_executor ex);

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const RelayMessage>> ring_;
  std::uint64_t sent_ = 0;
  std::vector<Subscription*> subscribers_;
};

inline constexpr std::size_t kRelayChannelCapacity = 512;
inline constexpr std::uint16_t kGameRelayPort = 3255;

// Where the relay's listener stands: the port it listens on, or why it could not open it.
struct RelayListenerInfo {
  mutable std::mutex mutex;
  std::optional<std::uint16_t> port;
  std::optional<std::string> error;
};

struct GameRelayState {
  static constexpr shell::StateKey state_key = shell::StateKey::GameRelayState;
  std::shared_ptr<RelayChannel> channel = std::make_shared<RelayChannel>(kRelayChannelCapacity);
  std::shared_ptr<std::atomic<std::uint64_t>> connected = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<RelayListenerInfo> listener = std::make_shared<RelayListenerInfo>();
};

// The signing key as the relay holds it: two halves whose bytewise XOR is the key.
struct RelayKeyHalves {
  std::array<unsigned char, 32> a{};
  std::array<unsigned char, 32> b{};
};

// The halves from BRIMO_RELAY_KEY_HALF_A/B, else the build's settings; an error names the bad setting.
std::expected<RelayKeyHalves, std::string> relay_key_from_settings();
std::expected<RelayKeyHalves, std::string> parse_relay_key_halves(std::string_view hex_a, std::string_view hex_b);

// The frame text for one message at a given time and nonce (exposed for tests) and the real one
// (system clock, 16 bytes from the secure random source); nothing when it cannot be built.
std::optional<std::string> build_relay_frame_at(const RelayKeyHalves& key, std::string_view message,
                                                std::int64_t ts, const std::array<unsigned char, 16>& nonce);
std::optional<std::string> build_relay_frame(const RelayKeyHalves& key, std::string_view message);
// The same for a message of the channel, using its shared JSON string.
std::optional<std::string> build_relay_frame(const RelayKeyHalves& key, const RelayMessage& message);

ordered_json game_relay_status_payload(std::uint64_t count);
// The status command's answer: the payload, plus "error" while the relay could not open its port.
ordered_json game_relay_status(const GameRelayState& state);
void emit_game_relay_status(shell::AppHandle& app, std::uint64_t count);

std::shared_ptr<GameRelayState> new_game_relay_state();

// The relay's bounds. Any program on this computer may open sockets to the relay, so these keep one from
// using up the app's file descriptors or memory; a real set of games never comes near them.
struct GameRelayLimits {
  // Sockets held at once, those still in their handshake included; a connection beyond is closed at once.
  std::size_t max_connections = 256;
  // Pings go out on these steps from the start; a game that sends no pong for a whole step after a
  // ping was due is dropped, as is one that stopped reading.
  std::chrono::milliseconds ping_period{15000};
  std::chrono::milliseconds handshake_timeout{30000};
  // Bytes gathered per connection ahead of its socket (at most twice this is held).
  std::size_t write_buffer = 32 * 1024;
};

// Starts the relay server on 127.0.0.1 (port 3255, or BRIMO_GAME_RELAY_PORT) and returns at once.
void start_game_relay(shell::AppHandle& app);
void start_game_relay_with_limits(shell::AppHandle& app, const GameRelayLimits& limits);

}  // namespace brimo
