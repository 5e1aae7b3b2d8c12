#include "dialog.h"

#include "build_config.h"
#include "dll_binding_win.h"
#include "text_win.h"

#include <windows.h>

namespace velmora {

namespace {

using MessageBoxFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
using ShellExecuteFn = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);

constexpr wchar_t kUser32[] = L"user32.dll";
constexpr char kMessageBox[] = "MessageBoxW";

void shellExecute(std::string_view file, std::string_view verb) {
    const auto wideFile = text::wide(file);
    const auto wideVerb = text::wide(verb);
    // Bound afresh for each request; the DLL stays loaded.
    if (const auto fn = win::lookUp<ShellExecuteFn>(L"shell32.dll", "ShellExecuteW")) {
        // Greater than 32 on success; a failure is not reported.
        static_cast<void>(fn(nullptr, text::ptrOrNull(wideVerb), text::ptrOrNull(wideFile), nullptr,
                             nullptr, SW_SHOWNORMAL));
    }
}

} // namespace

std::string instructionsText() {
    std::string s = "Para configurar o Velmora:\n"
                    "\n"
                    "1. Acesse ";
    s += build::siteURL;
    s += " e cadastre-se (ou acesse sua conta)\n"
         "2. Anote seu ID e sua senha (6 caracteres)\n"
         "3. Edite o arquivo de configuracao que sera aberto a seguir\n"
         "\n"
         "Formato do arquivo:\n"
         "id=SEU_ID\n"
         "senha=SUA_SENHA";
    return s;
}

void msgBox(std::string_view title, std::string_view text, std::uint32_t flags) {
    const auto wideTitle = text::wide(title);
    const auto wideText = text::wide(text);
    if (const auto fn = win::bound<MessageBoxFn, kUser32, kMessageBox>()) {
        // Which button closed the box is of no interest.
        static_cast<void>(
            fn(nullptr, text::ptrOrNull(wideText), text::ptrOrNull(wideTitle), flags));
    }
}

void openBrowser(std::string_view url) {
    shellExecute(url, "open");
}

void openFileManager(std::string_view path) {
    shellExecute(path, "explore");
}

void askCredentials() {
    msgBox(kInstructionsTitle, instructionsText(), kInfoFlags);
}

unsigned messageBoxLookups() noexcept {
    return win::lookupsOf<kUser32, kMessageBox>.load(std::memory_order_relaxed);
}

} // namespace velmora
