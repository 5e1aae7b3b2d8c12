#include "dialog.h"

#include "build_config.h"
#include "dll_binding_win.h"
#include "text_win.h"

#include <windows.h>

#include <objbase.h>

namespace velmora {

namespace {

using MessageBoxFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
using ShellExecuteFn = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);

using CoInitializeExFn = HRESULT(WINAPI*)(LPVOID, DWORD);
using CoUninitializeFn = void(WINAPI*)();

// Bound at run time like the shell, so that COM is loaded only with the first shell
// request and the program's imports stay as they are.
constexpr wchar_t kOle32[] = L"ole32.dll";
constexpr char kCoInitializeEx[] = "CoInitializeEx";
constexpr char kCoUninitialize[] = "CoUninitialize";

// COM on the calling thread for the length of one shell request: a single-threaded
// apartment with OLE1 DDE off, as the shell asks of its callers, since it may hand the
// request to a shell extension. Each successful initialisation (S_OK, or S_FALSE on a
// thread already in such an apartment) is balanced by one CoUninitialize, so that the
// thread is left as it was, and no thread stays in a single-threaded apartment that
// nobody pumps. A thread already in the multithreaded apartment (RPC_E_CHANGED_MODE)
// is left as it is, and the request is made there.
//
// The apartment ends as soon as ShellExecuteW returns, although the shell may still be
// finishing the request then (a verb it hands to an extension, or to a DDE conversation,
// on work of its own); such a late part may then fail. The documented remedy,
// SEE_MASK_NOASYNC, exists only for ShellExecuteExW, and this program's shell requests
// are plain ShellExecuteW calls by design. Taken: a request that fails is not reported
// anyway, and an apartment kept open after the call would be one that nobody pumps.
class ShellApartment {
  public:
    ShellApartment() noexcept {
        const auto initialize = win::bound<CoInitializeExFn, kOle32, kCoInitializeEx>();
        const auto uninitialize = win::bound<CoUninitializeFn, kOle32, kCoUninitialize>();
        if (initialize != nullptr && uninitialize != nullptr &&
            SUCCEEDED(initialize(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {
            uninitialize_ = uninitialize;
        }
    }
    ShellApartment(const ShellApartment&) = delete;
    ShellApartment& operator=(const ShellApartment&) = delete;
    ~ShellApartment() {
        if (uninitialize_ != nullptr) {
            uninitialize_();
        }
    }

  private:
    CoUninitializeFn uninitialize_ = nullptr;
};

void shellExecute(std::string_view file, std::string_view verb) {
    const auto wideFile = text::wide(file);
    const auto wideVerb = text::wide(verb);
    // Bound afresh for each request; the DLL stays loaded.
    if (const auto fn = win::lookUp<ShellExecuteFn>(L"shell32.dll", "ShellExecuteW")) {
        const ShellApartment apartment;
        // Greater than 32 on success; a failure is not reported.
        static_cast<void>(fn(nullptr, text::ptrOrNull(wideVerb), text::ptrOrNull(wideFile), nullptr,
                             nullptr, SW_SHOWNORMAL));
    }
}

int messageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT flags) {
    const auto fn = win::bound<MessageBoxFn, kMessageBoxDll, kMessageBoxName>();
    return fn != nullptr ? fn(owner, text, caption, flags) : 0;
}

constexpr BoxCalls kSystem{messageBox};

} // namespace

const BoxCalls& systemBoxCalls() noexcept {
    return kSystem;
}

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

void msgBox(std::string_view title, std::string_view text, std::uint32_t flags,
            const BoxCalls& calls) {
    const auto wideTitle = text::wide(title);
    const auto wideText = text::wide(text);
    // Which button closed the box is of no interest.
    static_cast<void>(
        calls.messageBox(nullptr, text::ptrOrNull(wideText), text::ptrOrNull(wideTitle), flags));
}

void openBrowser(std::string_view url) {
    shellExecute(url, "open");
}

void openFileManager(std::string_view path) {
    shellExecute(path, "explore");
}

void askCredentials(const BoxCalls& calls) {
    msgBox(kInstructionsTitle, instructionsText(), kInfoFlags, calls);
}

void showClosingBox(const BoxCalls& calls) {
    msgBox(kClosingTitle, kClosingText, kInfoFlags, calls);
}

} // namespace velmora
