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

std::u16string cutMiddle(std::u16string_view shown, std::size_t keep) {
    if (shown.size() <= keep) {
        return std::u16string(shown);
    }
    const auto isHigh = [](char16_t c) { return c >= 0xD800 && c <= 0xDBFF; };
    const auto isLow = [](char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; };
    // The run of "&" that ends just before `at`; every run is doubled, so an odd count
    // there splits a pair.
    const auto ampersandsBefore = [shown](std::size_t at) {
        std::size_t n = 0;
        while (n < at && shown[at - 1 - n] == u'&') {
            ++n;
        }
        return n;
    };
    std::size_t head = (keep + 1) / 2;
    if (head > 0 && isHigh(shown[head - 1])) {
        --head;
    }
    head -= ampersandsBefore(head) % 2;
    std::size_t tail = shown.size() - keep / 2; // where the kept end begins
    if (tail < shown.size() && isLow(shown[tail]) && tail > 0 && isHigh(shown[tail - 1])) {
        ++tail;
    }
    tail += ampersandsBefore(tail) % 2;
    std::u16string out(shown.substr(0, head));
    out += u'\u2026';
    out += shown.substr(tail);
    return out;
}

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
        return cutMiddle(out, kMenuUnits - 1);
    }
    return out;
}

std::u16string fitWidth(std::u16string_view shown, long room, const TextWidth& width) {
    if (width(shown) <= room) {
        return std::u16string(shown);
    }
    // The most units kept whose cut fits: a longer cut is never narrower.
    std::size_t fits = 0;
    std::size_t wider = shown.size();
    while (wider - fits > 1) {
        const std::size_t keep = fits + (wider - fits) / 2;
        if (width(cutMiddle(shown, keep)) <= room) {
            fits = keep;
        } else {
            wider = keep;
        }
    }
    return cutMiddle(shown, fits);
}

std::optional<std::u16string> tipText(std::string_view text) {
    auto u = text::toUtf16(text);
    if (u) {
        u->resize(cutPoint(*u, kTipUnits));
    }
    return u;
}

} // namespace velmora::tray
