/*
 * Finds, reads and checks the account file, and creates a template where it is absent. loadConfig
 * reads the file at configPath and leaves the verdict to parseConfig, so a read error and an
 * invalid account stay distinct.
 */
#include "config.h"

#include "fs.h"
#include "text.h"
#include "winpath.h"

namespace velmora {

namespace {

constexpr std::string_view kIdKey = "id=";
constexpr std::string_view kSenhaKey = "senha=";
constexpr std::size_t kSenhaLength = 6;

} // namespace

std::string configPath() {
    std::string base = fs::getEnv("APPDATA");
    if (base.empty()) {
        base = ".";
    }
    return winpath::join({base, "Velmora", "config.ini"});
}

Result<Config> parseConfig(std::string_view content) {
    Config c;
    for (;;) {
        const std::size_t lf = content.find('\n');
        // Trimming also removes the CR of a CRLF ending, which would otherwise count towards the
        // password's length.
        const std::string_view line = text::trimSpace(content.substr(0, lf));
        if (line.starts_with(kIdKey)) {
            c.ID = line.substr(kIdKey.size());
        } else if (line.starts_with(kSenhaKey)) {
            c.Senha = line.substr(kSenhaKey.size());
        }
        // Tested after the line is parsed, so a last line without LF still counts.
        if (lf == std::string_view::npos) {
            break;
        }
        content.remove_prefix(lf + 1);
    }
    if (c.ID.empty() || c.Senha.size() != kSenhaLength) {
        return Result<Config>::failure(Error{0, std::string(kInvalidConfig)});
    }
    return Result<Config>::success(std::move(c));
}

Result<Config> loadConfig() {
    auto content = fs::readFile(configPath(), kConfigSizeLimit);
    if (!content.ok()) {
        return Result<Config>::failure(std::move(*content.error));
    }
    return parseConfig(*content.value);
}

std::string prepareConfigFolder() {
    const std::string file = configPath();
    const std::string folder = winpath::dir(file);
    (void)fs::createDirectories(folder); // failures show up as a failed write below
    // Only a definite "not found" leads to creation; any other probe result leaves the file alone.
    if (fs::probe(file) == fs::Presence::notFound) {
        (void)fs::createNewFile(file, kConfigTemplate);
    }
    return folder;
}

} // namespace velmora
