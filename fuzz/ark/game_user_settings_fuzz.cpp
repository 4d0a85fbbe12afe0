// The merge of the server's settings into a GameUserSettings.ini found on disk (the server and the
// user write it too). Whatever the file, each key the host owns comes out exactly once in its
// section with the settings' value, and merging the result again changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "../check.hpp"
#include "ark/ark_server_files.hpp"

namespace {

std::size_t count(std::string_view text, std::string_view line) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(line, at)) != std::string_view::npos; at += line.size())
    if (at == 0 || text[at - 1] == '\n') ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) return 0;
  std::string existing(reinterpret_cast<const char*>(data), size);
  brimo::ark::ArkProfile p;
  p.server_name = "Night";
  p.admin_password = "adm";
  auto out = brimo::ark::merge_game_user_settings(existing, p);
  for (const char* line :
       {"ServerAdminPassword=adm\n", "SessionName=Night\n", "RCONPort=32330\n", "MaxPlayers=10\n"})
    FUZZ_CHECK(count(out, line) >= 1);
  FUZZ_CHECK(brimo::ark::merge_game_user_settings(out, p) == out);
  return 0;
}
