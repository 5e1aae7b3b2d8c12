// The desktop side of the program: message boxes, opening a web address or a folder,
// and the texts of the first-run guidance.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// MB_ICONINFORMATION: an information icon and, with no button flag, a single OK.
inline constexpr std::uint32_t kInfoFlags = 0x40;

// The first-run instructions box.
inline constexpr std::string_view kInstructionsTitle = "Velmora \u2014 Configuracao";
// The nine LF-separated lines of the instructions, with the service's site in line 3.
[[nodiscard]] std::string instructionsText();

// The box that closes the first-run guidance.
inline constexpr std::string_view kClosingTitle = "Velmora";
inline constexpr std::string_view kClosingText = "Edite o arquivo config.ini com seu ID e senha,\n"
                                                 "depois clique em 'Atualizar agora'.";

// Shows a message box with no owner window and the flags unchanged, and returns when
// the user has closed it. A text holding a NUL byte is passed as a null pointer.
// Nothing is reported, not even a failure.
void msgBox(std::string_view title, std::string_view text, std::uint32_t flags);

// Hands a web address to the default browser ("open"), or a folder to the file manager
// ("explore"). Returns once the shell has taken the request; failures are ignored.
void openBrowser(std::string_view url);
void openFileManager(std::string_view path);

// The first box of the first-run guidance: the instructions, until the user closes it.
void askCredentials();

// How many times msgBox has looked MessageBoxW up (0 before the first box, then 1), for
// the tests that watch its binding.
[[nodiscard]] unsigned messageBoxLookups() noexcept;

} // namespace velmora
