// The desktop side of the program: message boxes, opening a web address or a folder,
// and the texts of the first-run guidance.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// The system call behind the message boxes: a table of plain functions, the system's
// own by default. A caller (the dialog tests) may hand a table of its own to see what
// reaches the system.
struct BoxCalls {
    // MessageBoxW, bound at run time; 0 (as MessageBoxW's own failure) when user32.dll
    // has no such function.
    int (*messageBox)(HWND owner, LPCWSTR text, LPCWSTR caption, UINT flags);
};

// The system's own calls.
[[nodiscard]] const BoxCalls& systemBoxCalls() noexcept;

// The names the system's MessageBoxW is bound by (win::bound, dll_binding_win.h).
inline constexpr wchar_t kMessageBoxDll[] = L"user32.dll";
inline constexpr char kMessageBoxName[] = "MessageBoxW";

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
void msgBox(std::string_view title, std::string_view text, std::uint32_t flags,
            const BoxCalls& calls = systemBoxCalls());

// Hands a web address to the default browser ("open"), or a folder to the file manager
// ("explore"). Returns once the shell has taken the request; failures are ignored.
void openBrowser(std::string_view url);
void openFileManager(std::string_view path);

// The boxes of the first-run guidance, each until the user closes it: first the
// instructions, then (after the folder is shown) the box that closes the guidance. Both
// carry kInfoFlags alone: no flag that would take the focus from what the user is
// doing.
void askCredentials(const BoxCalls& calls = systemBoxCalls());
void showClosingBox(const BoxCalls& calls = systemBoxCalls());

} // namespace velmora
