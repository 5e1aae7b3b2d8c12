/*
 * Converts text between UTF-8 and UTF-16, trims Unicode white space and lowers ASCII letters.
 * Trimming and the conversion to UTF-16 share one decoder, which reports a bad byte as U+FFFD with
 * length 1, so their loops always advance. Trimming stops at such a byte, while the conversion
 * writes the replacement and goes on. No state is kept between calls.
 */
#include "text.h"

namespace velmora::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One UTF-8 decoding step: the code point at the front of `s` (not empty) and the
// number of bytes it takes. Invalid input (a stray or missing continuation byte, an
// overlong form, a surrogate, a value above U+10FFFF) gives U+FFFD with a length of 1.
struct Decoded {
    char32_t codePoint;
    std::size_t length;
    bool valid;
};
Decoded decodeUtf8(std::string_view s) noexcept;

bool isContinuation(unsigned char b) noexcept {
    return (b & 0xC0U) == 0x80U;
}

// The code point that ends `s`, decoded the same way as from the front: the last
// lead byte within four bytes of the end is decoded, and counts only if its sequence
// is valid and ends exactly at the end of `s`.
Decoded decodeLast(std::string_view s) noexcept {
    const std::size_t end = s.size();
    const auto last = static_cast<unsigned char>(s[end - 1]);
    if (last < 0x80U) {
        return {last, 1, true};
    }
    const std::size_t lowest = end >= 4 ? end - 4 : 0;
    std::size_t start = end - 1;
    while (start > lowest && isContinuation(static_cast<unsigned char>(s[start]))) {
        --start;
    }
    const Decoded d = decodeUtf8(s.substr(start));
    // With C3 A9 80 the search stops at C3, whose two-byte sequence ends one byte short, so the
    // stray 80 counts as invalid.
    if (d.valid && start + d.length == end) {
        return d;
    }
    return {kReplacement, 1, false};
}

// The 25 code points of the White_Space property.
bool isWhiteSpace(char32_t c) noexcept {
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

Decoded decodeUtf8(std::string_view s) noexcept {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80U) {
        return {b0, 1, true};
    }
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    // C0 and C1 could only begin overlong forms, and F5 and above would exceed U+10FFFF, so none
    // of them is a lead byte.
    if (b0 >= 0xC2U && b0 <= 0xDFU) {
        length = 2;
        cp = b0 & 0x1FU;
        minimum = 0x80;
    } else if (b0 >= 0xE0U && b0 <= 0xEFU) {
        length = 3;
        cp = b0 & 0x0FU;
        minimum = 0x800;
    } else if (b0 >= 0xF0U && b0 <= 0xF4U) {
        length = 4;
        cp = b0 & 0x07U;
        minimum = 0x10000;
    } else {
        return {kReplacement, 1, false};
    }
    if (s.size() < length) {
        return {kReplacement, 1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (!isContinuation(b)) {
            return {kReplacement, 1, false};
        }
        // Six bits per continuation byte: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6U) | (b & 0x3FU);
    }
    // The lead byte alone does not rule these out: E0 80 80 gives 0, below 0x800, and ED A0 80
    // gives the surrogate 0xD800.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return {kReplacement, 1, false};
    }
    return {cp, length, true};
}

} // namespace

std::string_view trimSpace(std::string_view s) noexcept {
    while (!s.empty()) {
        const Decoded d = decodeUtf8(s);
        if (!d.valid || !isWhiteSpace(d.codePoint)) {
            break;
        }
        s.remove_prefix(d.length);
    }
    while (!s.empty()) {
        const Decoded d = decodeLast(s);
        if (!d.valid || !isWhiteSpace(d.codePoint)) {
            break;
        }
        s.remove_suffix(d.length);
    }
    return s;
}

std::optional<std::u16string> toUtf16(std::string_view utf8) {
    // Refused before any conversion, since a reader of a NUL-terminated string would stop at the
    // first NUL.
    if (utf8.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::u16string out;
    // Enough for any input: a UTF-8 sequence never yields more UTF-16 units than it has bytes.
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        const Decoded d = decodeUtf8(utf8);
        if (d.codePoint >= 0x10000) {
            // U+1F600 leaves 0xF600: the upper bits 0x3D give D83D, the lower ten 0x200 give DE00.
            const char32_t v = d.codePoint - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10U)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FFU)));
        } else {
            out.push_back(static_cast<char16_t>(d.codePoint));
        }
        utf8.remove_prefix(d.length);
    }
    return out;
}

char asciiLower(char c) noexcept {
    // A plain range test does not depend on the locale and leaves the bytes of multi-byte
    // characters alone.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = asciiLower(c);
    }
    return out;
}

std::string fromUtf16(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            // Undoes the split in toUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is
            // U+1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10U) + (utf16[i + 1] - 0xDC00U);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // Only this unit is replaced; the one after an unpaired high surrogate is still read
            // on its own.
            cp = kReplacement;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0U | (cp >> 6U)));
            out.push_back(static_cast<char>(0x80U | (cp & 0x3FU)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0U | (cp >> 12U)));
            out.push_back(static_cast<char>(0x80U | ((cp >> 6U) & 0x3FU)));
            out.push_back(static_cast<char>(0x80U | (cp & 0x3FU)));
        } else {
            // A surrogate pair gives at most 0x10FFFF, so the lead byte here never exceeds F4.
            out.push_back(static_cast<char>(0xF0U | (cp >> 18U)));
            out.push_back(static_cast<char>(0x80U | ((cp >> 12U) & 0x3FU)));
            out.push_back(static_cast<char>(0x80U | ((cp >> 6U) & 0x3FU)));
            out.push_back(static_cast<char>(0x80U | (cp & 0x3FU)));
        }
    }
    return out;
}

} // namespace velmora::text
