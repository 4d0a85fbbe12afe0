#include "commands/common.hpp"
#include "commands/registry.hpp"

namespace brimo::commands {

void register_auth_commands(CommandTable& t) {
  using namespace shell::param;
  t.add_async("auth_boot", {app(), state(shell::StateKey::AuthState)}, not_built());
  t.add_async("auth_login", {app(), state(shell::StateKey::AuthState), str("email"), str("password")}, not_built());
  t.add_async("auth_logout", {app(), state(shell::StateKey::AuthState)}, not_built());
  t.add_async("auth_me", {state(shell::StateKey::AuthState)}, not_built());
  t.add_async("auth_open_register", {}, not_built());
}

}  // namespace brimo::commands
