// The refresh token in the desktop's Secret Service: gnome-keyring on a D-Bus session this test starts
// for itself (the test binary runs again inside it), with a fresh home.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "app/command_table.hpp"
#include "core/fs.hpp"
#include "session/secret_store.hpp"
#include "session/session.hpp"
#include "support/stand_in.hpp"
#include "support/test_app.hpp"

namespace brimo {
namespace {

using namespace std::chrono_literals;

// Tells the two runs of this binary apart. The outer test sets it for its child and skips itself
// when it is set, which stops endless nesting; the inner tests skip when it is absent.
constexpr const char* kInner = "BRIMO_TEST_INSIDE_KEYRING_SESSION";

// Wraps the text in single quotes for sh. A quote inside closes the string, adds an escaped quote
// and opens it again, so it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The login keyring of the test's gnome-keyring, locked and unlocked over D-Bus without a prompt (the
// unlock goes through gnome-keyring's own master-password call, on a plain session of its connection).
class Keyring {
 public:
  // The connection is null when no session bus can be reached. The fixture below builds a Keyring
  // even for tests that then skip, so this must not fail the test, and the destructor checks
  // before releasing its reference.
  Keyring() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {}
  ~Keyring() {
    if (bus_) g_object_unref(bus_);
  }
  // The Lock method takes a list of object paths, so the one collection is wrapped in an array.
  // True means that the call was answered, not that the collection is now locked.
  bool lock() {
    GVariantBuilder paths;
    g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
    g_variant_builder_add(&paths, "o", collection().c_str());
    return call("org.freedesktop.Secret.Service", "Lock", g_variant_new("(ao)", &paths));
  }
  // Opens a session with the "plain" algorithm, which sends secrets unencrypted, and passes the
  // password as the value of a secret bound to that session. As with lock(), the result tells only
  // whether the calls were answered.
  bool unlock(std::string_view password) {
    GVariant* opened = call_sync("org.freedesktop.Secret.Service", "OpenSession",
                                 g_variant_new("(sv)", "plain", g_variant_new_string("")));
    if (!opened) return false;
    const gchar* session = nullptr;
    GVariant* output = nullptr;
    g_variant_get(opened, "(v&o)", &output, &session);
    // The "&o" format lends a pointer into the reply, so the path is copied before the reply is
    // released.
    std::string session_path = session;
    g_variant_unref(output);
    g_variant_unref(opened);
    GVariant* value = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1);
    // A plain session has no encryption parameters, but the secret's structure still needs the
    // field, hence an empty byte array.
    GVariant* params = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1);
    GVariant* secret = g_variant_new("(o@ay@ays)", session_path.c_str(), params, value, "text/plain");
    return call("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                g_variant_new("(o@(oayays))", collection().c_str(), secret));
  }

 private:
  // Asks for the "default" alias on each call and copies the path out before freeing the reply. A
  // failed lookup gives "/", which is a valid object path but names no collection.
  std::string collection() {
    GVariant* r = call_sync("org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"));
    if (!r) return "/";
    const gchar* path = nullptr;
    g_variant_get(r, "(&o)", &path);
    std::string out = path;
    g_variant_unref(r);
    return out;
  }
  // Waits up to 10 seconds. An error is recorded as a test failure and gives null; otherwise the
  // caller owns the reply and must release it. The call takes over the floating arguments, so
  // callers do not free them.
  GVariant* call_sync(const char* iface, const char* method, GVariant* args) {
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.secrets", "/org/freedesktop/secrets", iface,
                                              method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &err);
    if (err) {
      ADD_FAILURE() << method << ": " << err->message;
      g_error_free(err);
    }
    return r;
  }
  bool call(const char* iface, const char* method, GVariant* args) {
    GVariant* r = call_sync(iface, method, args);
    if (r) g_variant_unref(r);
    return r != nullptr;
  }
  GDBusConnection* bus_;
};

// Runs this same binary again under dbus-run-session, limited to the two inner suites, and passes
// or fails with its exit status. The home, data and runtime folders all lie in a temporary folder,
// so the user's own keyring is not touched.
TEST(SecretService, TokenLivesInTheKeyringAndLeavesTheFile) {
  if (std::getenv(kInner)) GTEST_SKIP() << "the outer run starts the keyring session";
  test::TempDir home;
  char self[4096];
  // One byte of the buffer is held back because readlink does not end the text with a zero; it is
  // added below.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  // The daemon reads the keyring password "pw" from its input, the same one the tests later unlock
  // with. With && the tests do not start if the daemon fails, and exec makes their exit status
  // that of the shell.
  const std::string script = "echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec " +
                             shell_quote(self) + " --gtest_filter='SecretServiceInside.*:KeyringSession.*'";
  const std::string cmd = "env HOME=" + shell_quote(home.path().string()) + " XDG_DATA_HOME=" +
                          shell_quote((home.path() / "data").string()) + " XDG_RUNTIME_DIR=" +
                          shell_quote(home.path().string()) + " " + kInner +
                          "=1 timeout 240 dbus-run-session -- sh -c " + shell_quote(script);
  int status = std::system(cmd.c_str());
  // The exit code has a meaning only after a normal exit, so that is checked first.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the run inside the keyring session failed (its output is above)";
}

// Follows one token through its life: from the file to the keyring at the first start, from the
// keyring alone at the second, and out of it at sign-out.
TEST(SecretServiceInside, TokenLivesInTheKeyringAndLeavesTheFile) {
  if (!std::getenv(kInner)) GTEST_SKIP() << "runs only inside the keyring session";
  ASSERT_TRUE(secret_store::available()) << "no unlocked Secret Service on the test's session bus";

  test::TempDir dir;
  test::StandIn auth("auth");
  ::setenv("BRIMO_SITE_API_URL", auth.origin().c_str(), 1);
  test::FakeApp app(dir.path());
  // The app and the test share this state, so the test can look at the session or clear it between
  // commands, always under its mutex.
  auto state = std::make_shared<AuthState>();
  app.states().manage(state);
  auto invoke = [&](const std::string& name) {
    auto a = test::invoke_and_wait(commands::command_table(), app, name, json::object(), 60s);
    EXPECT_TRUE(a.result && a.result->has_value()) << name;
    return a;
  };
  const auto file = dir.path() / "brimo-auth.json";
  const std::string scope = dir.path().string();

  // A token left in the file by a run without a Secret Service moves to it at the next save.
  auto issued = auth.control("issue", json::object());
  // The "other" field stands for unrelated content of the file, which must survive when the token
  // is taken out.
  json old_file = {{"refresh_token", issued["refreshToken"]}, {"other", true}};
  ASSERT_TRUE(fs::write_atomic(file, old_file.dump()));
  invoke("auth_boot");
  std::string current;
  {
    std::lock_guard lock(state->mutex);
    ASSERT_TRUE(state->session);
    // The keyring is compared with the token the session holds after the start, not with the
    // issued one, as a restore may replace it.
    current = state->session->refresh_token;
  }
  auto in_file = json::parse(fs::read_file(file).value());
  EXPECT_FALSE(in_file.contains("refresh_token"));
  EXPECT_EQ(in_file["other"], true);
  auto kept = secret_store::load("refresh_token", scope);
  // The result has two layers: the outer one tells whether the keyring could be read, the inner
  // one whether it holds a token.
  ASSERT_TRUE(kept && *kept);
  EXPECT_TRUE(**kept == current);

  // The next start restores from the keyring alone.
  {
    std::lock_guard lock(state->mutex);
    state->session.reset();
  }
  invoke("auth_boot");
  {
    std::lock_guard lock(state->mutex);
    EXPECT_TRUE(state->session.has_value());
  }
  EXPECT_FALSE(json::parse(fs::read_file(file).value()).contains("refresh_token"));

  // Signing out removes it from the keyring.
  invoke("auth_logout");
  auto after = secret_store::load("refresh_token", scope);
  // The read must succeed and find nothing; a read error would not prove that the token was
  // removed.
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->has_value());
}

// A sign-in against the stand-in service with the keyring reachable (or not), in a data folder of its own.
class KeyringSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv(kInner)) GTEST_SKIP() << "runs only inside the keyring session";
    ASSERT_TRUE(secret_store::available()) << "no unlocked Secret Service on the test's session bus";
    ::setenv("BRIMO_SITE_API_URL", auth.origin().c_str(), 1);
    app.states().manage(state);
  }
  // The tests share one keyring daemon, so a test that ends with it locked would break the next
  // one. This also runs after a skip in SetUp, hence the check of the variable.
  void TearDown() override {
    if (std::getenv(kInner) && !secret_store::available()) keyring.unlock("pw");
  }
  shell::CommandResult invoke(const std::string& name, json args = json::object()) {
    auto a = test::invoke_and_wait(commands::command_table(), app, name, std::move(args), 60s);
    EXPECT_TRUE(a.handled && a.result) << name << " did not answer";
    if (!a.result) return std::unexpected(std::string("no answer"));
    return *a.result;
  }
  // A failed ASSERT here leaves only this helper; the calling test goes on to its own checks.
  void login() {
    json args = json::object();
    args["email"] = "demo@brimo.local";
    args["password"] = "demo-password";
    auto r = invoke("auth_login", args);
    ASSERT_TRUE(r) << r.error();
  }
  // The process starting again: memory forgets the session; the file and the keyring stay.
  void forget_session() {
    std::lock_guard lock(state->mutex);
    state->session.reset();
  }
  bool signed_in() {
    std::lock_guard lock(state->mutex);
    return state->session.has_value();
  }
  // An empty result can mean no token or a failed read. The EXPECT tells them apart by recording
  // the failed read.
  std::optional<std::string> in_keyring() {
    auto v = secret_store::load("refresh_token", dir.path().string());
    EXPECT_TRUE(v) << v.error();
    return v ? *v : std::nullopt;
  }
  // Parsing without exceptions turns broken JSON into a discarded value that contains nothing, so
  // a missing or unreadable file counts as holding no token.
  bool file_has_token() {
    auto text = fs::read_file(dir.path() / "brimo-auth.json");
    return text && json::parse(*text, nullptr, false).contains("refresh_token");
  }

  test::TempDir dir;
  test::StandIn auth{"auth"};
  test::FakeApp app{dir.path()};
  std::shared_ptr<AuthState> state = std::make_shared<AuthState>();
  Keyring keyring;
};

// A locked keyring cannot give up its token at sign-out, so the token is still there after the
// unlock. The next start must then answer null, send no refresh request and remove it.
TEST_F(KeyringSession, SignOutWhileTheKeyringIsLockedLeavesNoSessionForALaterStart) {
  login();
  ASSERT_TRUE(in_keyring());
  ASSERT_TRUE(keyring.lock());
  ASSERT_FALSE(secret_store::available());
  // The service does not hear the sign-out either, so it would still accept the token.
  auth.next(json{{"method", "POST"}, {"path", "/api/auth/logout"}, {"drop", true}});
  ASSERT_TRUE(invoke("auth_logout"));
  EXPECT_FALSE(signed_in());
  EXPECT_FALSE(file_has_token());

  ASSERT_TRUE(keyring.unlock("pw"));
  ASSERT_TRUE(secret_store::available());
  // Makes sure that a session seen after the next start could only come from stored data.
  forget_session();
  auto boot = invoke("auth_boot");
  ASSERT_TRUE(boot) << boot.error();
  EXPECT_TRUE(boot->is_null()) << boot->dump();
  EXPECT_FALSE(signed_in());
  EXPECT_TRUE(auth.requests_to("/api/auth/refresh").empty());
  EXPECT_FALSE(in_keyring()) << "the signed-out token stayed in the keyring";
}

// The keyring still holds the signed-out token while the file holds the new one. The start after
// the unlock must restore from the file, then move that token to the keyring and clear it from the
// file.
TEST_F(KeyringSession, ASignInAfterSuchASignOutIsRestoredAndMovesToTheKeyring) {
  login();
  ASSERT_TRUE(keyring.lock());
  ASSERT_TRUE(invoke("auth_logout"));
  // Still locked: the new session's token goes to the file and the next start uses it.
  login();
  EXPECT_TRUE(file_has_token());
  ASSERT_TRUE(keyring.unlock("pw"));
  forget_session();
  auto boot = invoke("auth_boot");
  ASSERT_TRUE(boot && boot->is_object()) << (boot ? boot->dump() : boot.error());
  EXPECT_FALSE(file_has_token());
  ASSERT_TRUE(in_keyring());
  // The restore's save replaced the old token: the start after it restores from the keyring.
  forget_session();
  boot = invoke("auth_boot");
  ASSERT_TRUE(boot && boot->is_object()) << (boot ? boot->dump() : boot.error());
  EXPECT_TRUE(signed_in());
}

}  // namespace
}  // namespace brimo
