#include "browser/capture_events.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "browser/capture_record.hpp"
#include "browser/relay_queue.hpp"
#include "support/test_app.hpp"

namespace brimo::browser {
namespace {

TEST(CaptureText, JsonFieldText) {
  EXPECT_EQ(json_field_text(R"({"status":101,"x":1})", "status"), "101");
  EXPECT_EQ(json_field_text(R"({"url":"wss://h/p?q"})", "url"), "wss://h/p?q");
  EXPECT_EQ(json_field_text(R"({"status" :101})", "status"), std::nullopt);
  EXPECT_EQ(json_field_text(R"({"a":"x\"y"})", "a"), "x\\");
  EXPECT_EQ(json_field_text(R"({"a": true })", "a"), "true");
  EXPECT_EQ(json_field_text(R"({"a":"open)", "a"), std::nullopt);
}

TEST(CaptureText, ReadJsonString) {
  EXPECT_EQ(read_json_string("  \"ab\\\"c\" tail"), (std::pair<std::string, std::size_t>{"ab\"c", 9}));
  EXPECT_EQ(read_json_string("  x\"a\""), std::nullopt);
  EXPECT_EQ(read_json_string("\"open"), std::nullopt);
  EXPECT_EQ(read_json_string("\"a\\n\""), (std::pair<std::string, std::size_t>{"an", 5}));
}

TEST(CaptureText, MaskSensitiveJson) {
  EXPECT_EQ(mask_sensitive_json(R"({"Cookie": "sessionid=abc; tt=1","User-Agent":"Moz"})"),
            R"({"Cookie": "<REDACTED>","User-Agent":"Moz"})");
  EXPECT_EQ(mask_sensitive_json(R"({"msToken":"a\"b","sid":5})"), R"({"msToken":"<REDACTED>","sid":5})");
  EXPECT_EQ(mask_sensitive_json(R"({"url":"wss://h/ws?room=1&signature=x","k":"v"})"),
            R"({"url":"wss://h/ws?<REDACTED>","k":"v"})");
  const std::string big(5000, 'a');
  EXPECT_EQ(mask_sensitive_json(big), std::string(4000, 'a') + "\xE2\x80\xA6(truncado)");
  EXPECT_EQ(masked_socket_url("wss://h/p?a=1&b=2"), "wss://h/p?<7 chars ocultos>");
  EXPECT_EQ(masked_socket_url("wss://h/p"), "wss://h/p");
}

TEST(CaptureText, ScanCookies) {
  const auto s = scan_cookies(R"({"cookies":[{"name":"ttwid","value":"T"},{"name":"sessionid","value":"A"},)"
                              R"({"name":"sessionid","value":"B"},{"name":")" +
                              std::string(65, 'n') + R"(","value":"z"}]})");
  EXPECT_EQ(s.ttwid, "T");
  EXPECT_EQ(s.sessionid, "B");
  EXPECT_EQ(s.names, (std::vector<std::string>{"ttwid", "sessionid", "sessionid"}));
  EXPECT_EQ(scan_cookies(R"({"cookies":[]})").names.size(), 0u);
}

TEST(CaptureText, WebcastSocketIsTheExactHostOverTls) {
  struct Case {
    const char* url;
    bool webcast;
  } cases[] = {
      {"wss://webcast-ws.tiktok.com/webcast/im/?a=1", true},
      {"wss://WEBCAST-WS.tiktok.com:443/x", true},
      {"ws://webcast-ws.tiktok.com/x", false},
      {"wss://decoy.example/ws?to=webcast-ws.tiktok.com", false},
      {"wss://webcast-ws.tiktok.com.evil.example/", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_webcast_socket(c.url, kWebcastHost), c.webcast) << c.url;
  EXPECT_EQ(decode_base64("aGk=\r\n"), "hi");
  EXPECT_EQ(decode_base64("a*b"), std::nullopt);
}

// The handler over a whole capture: detection, frames, enter-room hand-over, dump.
class CaptureEvents : public testing::Test {
 protected:
  void SetUp() override {
    reset_capture_record();
    ctx.session = "cap-1";
    ctx.user = "streamer";
    ctx.log = [this](std::string_view s) { log.emplace_back(s); };
    ctx.dump_dir = dir.path();
  }
  std::optional<CaptureHandover> ev(const std::string& name, const std::string& params) {
    return on_capture_socket_event(ctx, "Network.webSocket" + name, params);
  }
  static std::string b64(std::string_view raw) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string o;
    std::size_t i = 0;
    for (; i + 2 < raw.size(); i += 3) {
      const unsigned v =
          (unsigned char)raw[i] << 16 | (unsigned char)raw[i + 1] << 8 | (unsigned char)raw[i + 2];
      o += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
    }
    if (raw.size() - i == 1) {
      const unsigned v = (unsigned char)raw[i] << 16;
      o += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
    } else if (raw.size() - i == 2) {
      const unsigned v = (unsigned char)raw[i] << 16 | (unsigned char)raw[i + 1] << 8;
      o += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
    }
    return o;
  }
  std::optional<CaptureHandover> frame(const std::string& kind, const std::string& req, std::string_view raw,
                                       int opcode = 2) {
    return ev(kind, R"({"requestId":")" + req + R"(","timestamp":1,"response":{"opcode":)" +
                        std::to_string(opcode) + R"(,"mask":true,"payloadData":")" + b64(raw) + R"("}})");
  }
  bool logged(const std::string& needle) const {
    for (const auto& l : log)
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }
  test::TempDir dir;
  CaptureContext ctx;
  std::vector<std::string> log;
};

TEST_F(CaptureEvents, TracksOnlyTheWebcastSocketAndHandsOverAtEnterRoom) {
  const std::string url = "wss://webcast-ws.tiktok.com/webcast/im/push/v2/?room_id=7&signature=SIG";
  ev("Created", R"({"requestId":"9","url":"wss://decoy.example/ws?h=webcast-ws.tiktok.com"})");
  EXPECT_TRUE(frame("FrameSent", "9", "im_enter_room!decoy") == std::nullopt);
  ev("Created", R"({"requestId":"7","url":")" + url + R"("})");
  EXPECT_TRUE(
      logged("[cdp cap-1 @streamer] Created req=7 url=wss://webcast-ws.tiktok.com/webcast/im/push/v2/?<23 "
             "chars ocultos>"));
  EXPECT_TRUE(logged(">>> socket da LIVE detectado (host webcast-ws.tiktok.com)"));

  EXPECT_FALSE(frame("FrameSent", "7", "hb-frame"));
  EXPECT_FALSE(frame("FrameSent", "7", "text", 1));  // text frames are only logged
  EXPECT_FALSE(frame("FrameSent", "7", "second"));
  EXPECT_FALSE(frame("FrameSent", "7", "third"));
  const auto before = relay_generation().load();
  auto h = frame("FrameSent", "7", "xx im_enter_room yy");  // the fourth binary frame
  ASSERT_TRUE(h);
  EXPECT_EQ(h->generation, before + 1);
  EXPECT_EQ(relay_generation().load(), before + 1);
  EXPECT_EQ(h->webcast_url, url);
  EXPECT_EQ(h->handshake_frames, (std::vector<std::string>{"hb-frame", "second", "third"}));
  EXPECT_FALSE(frame("FrameSent", "7", "again im_enter_room"));  // once per capture

  for (const auto& l : log) EXPECT_EQ(l.find("SIG"), std::string::npos) << l;
  EXPECT_TRUE(logged("=>send opcode=1 payload=4 bytes"));

  ev("Closed", R"({"requestId":"7","timestamp":2})");
  std::ifstream f(dir.path() / "captured-live.json");
  std::string dump((std::istreambuf_iterator<char>(f)), {});
  EXPECT_NE(dump.find("\"url\": \"wss://webcast-ws.tiktok.com/webcast/im/push/v2/?<REDACTED>\""),
            std::string::npos);
  EXPECT_NE(dump.find("  \"frames_recebidos_hex\": [\n\n  ]\n}\n"), std::string::npos) << dump;
}

TEST_F(CaptureEvents, EnterRoomBeforeTheAddressIsKnownTakesNoHandOver) {
  EXPECT_FALSE(frame("FrameSent", "7", "im_enter_room-----"));
  ev("Created", R"({"requestId":"7","url":"wss://webcast-ws.tiktok.com/ws"})");
  EXPECT_FALSE(frame("FrameSent", "7", "im_enter_roo"));  // 12 bytes: never scanned
  EXPECT_TRUE(frame("FrameSent", "7", "im_enter_room"));
}

}  // namespace
}  // namespace brimo::browser
