// The launch recorder (see launch_recorder.h). Run by the shell as
//   "launch_recorder.exe" "<log>" <verb> "<address or path>"
// it appends "<verb>\t<address or path>\n" to the log; run as
//   launch_recorder.exe --register <log>
// it registers itself as the handler, logging to <log>.
#include "launch_recorder.h"

#include "handle_win.h"
#include "text_win.h"

#include <windows.h>

#include <string>
#include <string_view>

namespace {

// The next word of a command line: a quoted run (quotes dropped, no escapes) or a run
// up to the next space. Leading spaces are skipped.
std::wstring_view nextWord(std::wstring_view& rest) {
    while (!rest.empty() && rest.front() == L' ') {
        rest.remove_prefix(1);
    }
    std::wstring_view word;
    if (!rest.empty() && rest.front() == L'"') {
        const auto close = rest.find(L'"', 1);
        word = rest.substr(1, close == std::wstring_view::npos ? close : close - 1);
        rest.remove_prefix(close == std::wstring_view::npos ? rest.size() : close + 1);
    } else {
        const auto space = rest.find(L' ');
        word = rest.substr(0, space);
        rest.remove_prefix(space == std::wstring_view::npos ? rest.size() : space);
    }
    return word;
}

std::wstring ownPath() {
    std::wstring buffer(32768, L'\0');
    buffer.resize(::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
    return buffer;
}

} // namespace

int main() {
    std::wstring_view rest = ::GetCommandLineW();
    static_cast<void>(nextWord(rest)); // the program itself
    const std::wstring first(nextWord(rest));
    if (first == L"--register") {
        const std::wstring log(nextWord(rest));
        return !log.empty() && velmora::test::registerLaunchRecorder(ownPath(), log) ? 0 : 1;
    }
    const std::wstring verb(nextWord(rest));
    // The target is the rest of the line taken whole, so that a path ending in a
    // backslash ("C:\dir\") keeps it; the shell put it between quotation marks.
    while (!rest.empty() && rest.front() == L' ') {
        rest.remove_prefix(1);
    }
    if (rest.size() >= 2 && rest.front() == L'"' && rest.back() == L'"') {
        rest = rest.substr(1, rest.size() - 2);
    }
    const std::string line =
        velmora::text::narrow(verb) + "\t" + velmora::text::narrow(rest) + "\n";

    const velmora::win::unique_file log(::CreateFileW(first.c_str(), FILE_APPEND_DATA,
                                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    return log &&
                   ::WriteFile(log.get(), line.data(), static_cast<DWORD>(line.size()), &written,
                               nullptr) &&
                   written == line.size()
               ? 0
               : 1;
}
