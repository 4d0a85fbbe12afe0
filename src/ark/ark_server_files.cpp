/*
 * Knows where the managed server's files lie and turns a profile into its ini file and its
 * argument list. write_game_user_settings reads the present ini, merge_game_user_settings replaces
 * the keys the profile owns and keeps the other lines, and the result is written back atomically.
 * Texts are inserted without escaping, so the profile must have passed validate_profile. The ports
 * and the player limit appear in both the ini and the arguments, so both must be built from the
 * same profile, as start_server does.
 */
#include "ark/ark_server_files.hpp"

#include <cstdio>
#include <system_error>

#include "core/fs.hpp"
#include "core/text.hpp"

namespace brimo::ark {

namespace {

constexpr std::uintmax_t kMaxIniBytes = 4u << 20;

// A vector rather than a map: the order is the order of writing, and the merge tracks each key by
// its index.
struct Section {
  std::string name;
  std::vector<std::pair<std::string, std::string>> keys;
};

std::string number(double v) {
  // Six decimals in every case, so 1.0 is written as 1.000000.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}
std::string flag(bool v) { return v ? "True" : "False"; }

// The keys the application overwrites at each start. RCON is fixed to True because ark_server_stop
// depends on it. allow_gamma feeds two keys of opposite sense: true gives EnablePvPGamma=True and
// DisablePvEGamma=False.
std::vector<Section> owned_keys(const ArkProfile& p) {
  return {
      {"ServerSettings",
       {{"ServerPassword", p.server_password},
        {"ServerAdminPassword", p.admin_password},
        {"RCONEnabled", "True"},
        {"RCONPort", std::to_string(p.rcon_port)},
        {"XPMultiplier", number(p.xp_multiplier)},
        {"HarvestAmountMultiplier", number(p.harvest_multiplier)},
        {"TamingSpeedMultiplier", number(p.taming_multiplier)},
        {"MatingSpeedMultiplier", number(p.mating_multiplier)},
        {"DayCycleSpeedScale", number(p.day_cycle_speed)},
        {"DayTimeSpeedScale", number(p.day_time_speed)},
        {"NightTimeSpeedScale", number(p.night_time_speed)},
        {"DifficultyOffset", number(p.difficulty)},
        {"serverPVE", flag(p.pve)},
        {"EnablePvPGamma", flag(p.allow_gamma)},
        {"DisablePvEGamma", flag(!p.allow_gamma)},
        {"ActiveMods", p.mods}}},
      {"SessionSettings",
       {{"SessionName", p.server_name},
        {"Port", std::to_string(p.server_port)},
        {"QueryPort", std::to_string(p.query_port)}}},
      {"/Script/Engine.GameSession", {{"MaxPlayers", std::to_string(p.max_players)}}},
  };
}

std::string_view trim_view(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Sets name only when the answer is true. Blanks around the brackets are accepted, but a line with
// text after the "]" is not a header.
bool is_section_header(std::string_view line, std::string& name) {
  auto t = trim_view(line);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
  name = std::string(t.substr(1, t.size() - 2));
  return true;
}

}  // namespace

std::filesystem::path server_dir(const std::filesystem::path& data_dir) {
  return data_dir / "servers" / std::string(kArkGameId);
}
std::filesystem::path server_executable(const std::filesystem::path& server) {
  return server / "ShooterGame" / "Binaries" / "Linux" / "ShooterGameServer";
}
std::filesystem::path steamcmd_script(const std::filesystem::path& server) {
  return server / "steamcmd" / "steamcmd.sh";
}
std::filesystem::path game_user_settings(const std::filesystem::path& server) {
  return server / "ShooterGame" / "Saved" / "Config" / "LinuxServer" / "GameUserSettings.ini";
}

std::string merge_game_user_settings(std::string_view existing, const ArkProfile& p) {
  auto sections = owned_keys(p);
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < existing.size();) {
    auto end = existing.find('\n', start);
    if (end == std::string_view::npos) end = existing.size();
    // A last line without a newline is taken as well. Trailing carriage returns are dropped, so a
    // file with Windows line ends comes out with plain newlines.
    lines.emplace_back(existing.substr(start, end - start));
    while (!lines.back().empty() && lines.back().back() == '\r') lines.back().pop_back();
    start = end + 1;
  }

  std::vector<std::string> out;
  Section* current = nullptr;
  // Runs parallel to current->keys and is reset whenever an owned section begins.
  std::vector<bool> written;
  std::vector<bool> seen_section(sections.size(), false);
  // Adds the owned keys that the section just read did not contain. Outside an owned section it
  // does nothing.
  auto flush_missing = [&] {
    if (!current) return;
    for (std::size_t i = 0; i < current->keys.size(); ++i)
      if (!written[i]) out.push_back(current->keys[i].first + "=" + current->keys[i].second);
  };
  for (const auto& line : lines) {
    std::string name;
    if (is_section_header(line, name)) {
      // Must run before the new header is output, or the missing keys would land in the following
      // section.
      flush_missing();
      current = nullptr;
      for (std::size_t s = 0; s < sections.size(); ++s)
        if (text::to_lower_ascii(sections[s].name) == text::to_lower_ascii(name) && !seen_section[s]) {
          current = &sections[s];
          seen_section[s] = true;
          written.assign(current->keys.size(), false);
        }
      out.push_back(line);
      continue;
    }
    if (current) {
      // Lines without "=" are copied as they are. So is ";XPMultiplier=1", because its key keeps
      // the semicolon and matches nothing.
      auto eq = line.find('=');
      if (eq != std::string::npos) {
        auto key = text::to_lower_ascii(trim_view(std::string_view(line).substr(0, eq)));
        bool owned = false;
        for (std::size_t i = 0; i < current->keys.size(); ++i) {
          if (text::to_lower_ascii(current->keys[i].first) != key) continue;
          owned = true;
          // The first occurrence is replaced in place and later ones are dropped. With a
          // multiplier of 2, the lines "xpmultiplier=3" and "XPMultiplier=4" become the single
          // line "XPMultiplier=2.000000".
          if (!written[i]) out.push_back(current->keys[i].first + "=" + current->keys[i].second);
          written[i] = true;
        }
        if (owned) continue;
      }
    }
    out.push_back(line);
  }
  // The last section has no header after it to trigger this.
  flush_missing();
  for (std::size_t s = 0; s < sections.size(); ++s) {
    // Owned sections the file lacked go to the end, set off by a blank line unless one is already
    // there. For an empty or absent file this produces the whole content.
    if (seen_section[s]) continue;
    if (!out.empty() && !out.back().empty()) out.emplace_back();
    out.push_back("[" + sections[s].name + "]");
    for (const auto& [k, v] : sections[s].keys) out.push_back(k + "=" + v);
  }
  std::string text;
  for (const auto& l : out) {
    text += l;
    text += '\n';
  }
  return text;
}

std::expected<void, std::string> write_game_user_settings(const std::filesystem::path& server,
                                                          const ArkProfile& p) {
  auto path = game_user_settings(server);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected("cannot create " + path.parent_path().string() + ": " + ec.message());
  std::string existing;
  // Tested before exists, which follows links and would answer for the target instead of the link.
  if (std::filesystem::is_symlink(path, ec)) return std::unexpected(path.string() + " is a symbolic link");
  if (std::filesystem::exists(path, ec)) {
    auto r = fs::read_file(path, kMaxIniBytes);
    if (!r) return std::unexpected(r.error());
    existing = std::move(*r);
  }
  return fs::write_atomic(path, merge_game_user_settings(existing, p), fs::WriteOptions{.mode = 0600});
}

std::vector<std::string> server_arguments(const std::filesystem::path& server, const ArkProfile& p) {
  // One argument in the server's URL style; the defaults give
  // "TheIsland?listen?Port=7777?QueryPort=27015?RCONEnabled=True?RCONPort=32330?MaxPlayers=10".
  // The passwords are left to the ini, since a process's arguments can be seen in the process
  // list.
  std::string url = p.map + "?listen?Port=" + std::to_string(p.server_port) +
                    "?QueryPort=" + std::to_string(p.query_port) +
                    "?RCONEnabled=True?RCONPort=" + std::to_string(p.rcon_port) +
                    "?MaxPlayers=" + std::to_string(p.max_players);
  std::vector<std::string> args{server_executable(server).string(), url, "-server", "-log"};
  if (!p.mods.empty()) args.emplace_back("-automanagedmods");
  return args;
}

}  // namespace brimo::ark
