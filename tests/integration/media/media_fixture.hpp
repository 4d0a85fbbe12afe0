#pragma once
// What the media library's integration tests share: one live stand-in per test process (the service
// origins are read once per process) that can be stopped and started again on its port, a signed-in
// fake application with scripted file dialogs, and the commands' answers taken apart.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <future>

#include "app/command_table.hpp"
#include "core/text.hpp"
#include "core/ui_message.hpp"
#include "media/commands.hpp"
#include "media/upload_state.hpp"
#include "session/session.hpp"
#include "support/fake_file_dialogs.hpp"
#include "support/stand_in.hpp"
#include "support/test_app.hpp"

namespace brimo::media_test {

using namespace std::chrono_literals;

inline std::unique_ptr<test::StandIn>& live_slot() {
  static std::unique_ptr<test::StandIn> s;
  return s;
}
inline test::StandIn& live() {
  auto& s = live_slot();
  if (!s) {
    s = std::make_unique<test::StandIn>("live");
    setenv("BRIMO_LIVE_SERVER_URL", s->origin().c_str(), 1);
  }
  return *s;
}
// Stops the stand-in for the life of the object: its port refuses connections; then starts it again.
struct ServiceDown {
  int port;
  ServiceDown() : port(live().port()) { live_slot()->stop(); }
  ~ServiceDown() {
    live_slot() =
        std::make_unique<test::StandIn>("live", std::vector<std::string>{"--port", std::to_string(port)});
  }
};

// What a command answered: the value, the plain text, or the fields of its ui-message.
struct Outcome {
  bool ok = false;
  json value;
  std::string text;  // the value as written, in its key order
  std::string code;  // of a ui-message, or the plain text
  json params;
  std::string raw;
};

inline Outcome outcome_of(const std::optional<shell::CommandResult>& r) {
  Outcome o;
  if (!r) {
    o.code = "<no answer>";
    return o;
  }
  if (r->has_value()) {
    o.ok = true;
    o.text = (*r)->dump();
    o.value = json::parse(o.text);
    return o;
  }
  o.raw = r->error();
  auto rec = parse_ui_message_text(o.raw);
  o.code = rec ? (*rec)["code"].get<std::string>() : o.raw;
  if (rec) o.params = (*rec)["params"];
  return o;
}

inline std::string sha256_hex(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char md[32];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, md, &n);
  EVP_MD_CTX_free(ctx);
  return text::to_hex_lower(md, n);
}

class MediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    live().reset();
    media::set_clock(nullptr);
    media::set_transfer_limits({});
    app_.states().manage(auth_);
    sign_in("tok-M");
  }
  void TearDown() override {
    media::set_clock(nullptr);
    media::set_transfer_limits({});
  }
  void sign_in(const std::string& token) {
    std::lock_guard l(auth_->mutex);
    Session s;
    s.access_token = token;
    s.user.id = "u1";
    auth_->session = s;
  }
  void sign_out() {
    std::lock_guard l(auth_->mutex);
    auth_->session.reset();
  }
  Outcome invoke(const std::string& name, const json& args = json::object(),
                 std::chrono::milliseconds timeout = 60s) {
    return outcome_of(test::invoke_and_wait(commands::command_table(), app_, name, args, timeout).result);
  }
  // Starts a command and answers its result later.
  std::future<shell::CommandResult> start(const std::string& name, const json& args) {
    auto p = std::make_shared<std::promise<shell::CommandResult>>();
    auto f = p->get_future();
    shell::Request req;
    req.name = name;
    req.args = args;
    req.window = app_.main_window();
    req.respond = [p](shell::CommandResult r) { p->set_value(std::move(r)); };
    EXPECT_TRUE(shell::invoke_handler(commands::command_table(), app_, std::move(req)));
    return f;
  }
  // The "upload-progress" payloads so far.
  std::vector<json> progress() {
    std::vector<json> out;
    for (const auto& e : app_.events())
      if (e.event == media::kProgressEvent) out.push_back(e.payload);
    return out;
  }
  // A file of that size made at test time (sparse when `sparse`), offered by the next dialog.
  std::filesystem::path offer(const std::string& name, std::uint64_t size, bool sparse = false) {
    auto p = dir_.path() / name;
    if (sparse) {
      std::ofstream(p, std::ios::binary).close();
      std::filesystem::resize_file(p, size);
    } else {
      std::string bytes(size, '\0');
      for (std::uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xff);
      test::put(p, bytes);
    }
    dialogs_->push_answer(std::optional(p));
    return p;
  }

  test::FakeApp app_;
  std::shared_ptr<AuthState> auth_ = std::make_shared<AuthState>();
  test::ScopedFakeDialogs dialogs_;
  test::TempDir dir_;
};

inline json video_args() { return {{"dialogTitle", "Choose a video"}, {"filterName", "Videos"}}; }
inline json image_args(std::optional<bool> gif_only = std::nullopt) {
  json a = {{"dialogTitle", "Choose an image"}, {"filterName", "Images"}};
  if (gif_only) a["gifOnly"] = *gif_only;
  return a;
}

}  // namespace brimo::media_test
