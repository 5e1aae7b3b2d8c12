// The menu's and the tooltip's texts (menu_text.h).
#include "menu_text.h"

#include "text.h"

#include <algorithm>

namespace velmora::tray {

std::size_t cutPoint(std::u16string_view text, std::size_t limit) noexcept {
    if (text.size() <= limit) {
        return text.size();
    }
    const bool splitsPair = limit > 0 && text[limit - 1] >= 0xD800 && text[limit - 1] <= 0xDBFF;
    return splitsPair ? limit - 1 : limit;
}

namespace {

bool menuCannotHold(char c) noexcept {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

} // namespace

std::u16string menuText(std::string_view title) {
    std::u16string out;
    out.reserve(title.size());
    // Such bytes are never part of a UTF-8 sequence, so the runs between them convert
    // as the whole title would.
    while (!title.empty()) {
        const auto stop = std::find_if(title.begin(), title.end(), menuCannotHold);
        const auto run = static_cast<std::size_t>(stop - title.begin());
        for (const char16_t c : text::toUtf16(title.substr(0, run)).value_or(std::u16string())) {
            out += c;
            if (c == u'&') {
                out += u'&';
            }
        }
        if (run < title.size()) {
            out += u'\uFFFD';
        }
        title.remove_prefix(std::min(run + 1, title.size()));
    }
    if (out.size() > kMenuUnits) {
        std::size_t n = cutPoint(out, kMenuUnits - 1);
        // Every run of "&" is doubled, so an odd run before the cut would split a pair.
        const std::size_t run = n - (out.find_last_not_of(u'&', n - 1) + 1);
        n -= run % 2;
        out.resize(n);
        out += u'\u2026';
    }
    return out;
}

std::optional<std::u16string> tipText(std::string_view text) {
    auto u = text::toUtf16(text);
    if (u) {
        u->resize(cutPoint(*u, kTipUnits));
    }
    return u;
}

} // namespace velmora::tray
