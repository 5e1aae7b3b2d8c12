// config.ini: where it lives, how it is read and judged, and the template offered to
// the user when there is none.
#pragma once

#include "error.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace velmora {

// The account. Every Config handed out has a non-empty ID and a Senha of exactly
// 6 bytes, and is never changed afterwards, so it can be shared between tasks.
struct Config {
    std::string ID;    // the account ID ("id=" in the file)
    std::string Senha; // the account password ("senha=" in the file), 6 bytes
};

// The error text of a file that was read but holds no valid account.
inline constexpr std::string_view kInvalidConfig = "configuração inválida";

// The most bytes config.ini may hold: far above any real account's two lines. A larger
// file is not read whole but refused as one that cannot be read (fs::kFileTooLarge).
inline constexpr std::size_t kConfigSizeLimit = 64 * 1024;

// The 11 bytes written into a new config.ini.
inline constexpr std::string_view kConfigTemplate = "id=\nsenha=\n";

// The full path of config.ini: %APPDATA%\Velmora\config.ini, or Velmora\config.ini
// relative to the current folder when APPDATA is empty or unset.
[[nodiscard]] std::string configPath();

// Judges the content of a config.ini: lines split at LF, each trimmed of Unicode
// white space; "id=" and "senha=" at the start of a trimmed line give the values,
// later lines win.
[[nodiscard]] Result<Config> parseConfig(std::string_view content);

// Reads config.ini anew: a Config, the read error unchanged (a file larger than
// kConfigSizeLimit among them), or kInvalidConfig.
[[nodiscard]] Result<Config> loadConfig();

// Makes sure the folder of config.ini exists and holds a config.ini (the template
// when there was none). Never changes an existing file, reports no failure, and
// returns the folder's path in every case.
std::string prepareConfigFolder();

} // namespace velmora
