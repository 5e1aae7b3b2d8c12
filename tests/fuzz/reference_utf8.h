// An independent, table-driven UTF-8 decoder (the well-formed byte sequences of the
// Unicode standard, table 3-7) that the fuzz targets compare the program's code with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace reference {

struct Unit {
    char32_t cp; // the code point, or 0xFFFD for an ill-formed byte
    bool valid;  // false for a single ill-formed byte
    // Units lie end to end: each offset is the one before plus its length, so together they cover
    // the whole text.
    std::size_t offset;
    std::size_t length;
};

inline std::vector<Unit> decode(std::string_view s) {
    // The lead byte must lie in lo0 to hi0 and the second in lo1 to hi1; any further byte must lie
    // in 0x80 to 0xBF. The lead ranges do not overlap, so at most one row applies and a failed
    // check may leave the loop at once.
    struct Row {
        unsigned char lo0, hi0, lo1, hi1;
        int length;
    };
    // The narrowed second-byte ranges shut out overlong forms (after 0xE0 and 0xF0), surrogates
    // (after 0xED) and values above U+10FFFF (after 0xF4).
    static constexpr Row rows[] = {
        {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
        {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
        {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
    };
    std::vector<Unit> out;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            out.push_back({b0, true, i, 1});
            ++i;
            continue;
        }
        bool matched = false;
        for (const Row& r : rows) {
            if (b0 < r.lo0 || b0 > r.hi0) {
                continue;
            }
            const auto n = static_cast<std::size_t>(r.length);
            // A sequence cut off by the end of the text is ill-formed; this check also keeps the
            // reads below within the view.
            if (i + n > s.size()) {
                break;
            }
            const auto b1 = static_cast<unsigned char>(s[i + 1]);
            if (b1 < r.lo1 || b1 > r.hi1) {
                break;
            }
            bool ok = true;
            for (std::size_t k = 2; k < n; ++k) {
                const auto b = static_cast<unsigned char>(s[i + k]);
                ok = ok && b >= 0x80 && b <= 0xBF;
            }
            if (!ok) {
                break;
            }
            // The lead byte gives its low 5, 4 or 3 bits and each later byte adds 6: 0xC3 0xA9
            // gives 0x03, then 0x03 << 6 | 0x29 = 0xE9.
            char32_t cp = b0 & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
            for (std::size_t k = 1; k < n; ++k) {
                cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
            }
            out.push_back({cp, true, i, n});
            i += n;
            matched = true;
            break;
        }
        if (!matched) {
            // Only one byte is consumed, so the bytes after a bad lead are decoded afresh: 0xE2
            // 0x82 at the end of the text gives two invalid units.
            out.push_back({0xFFFD, false, i, 1});
            ++i;
        }
    }
    return out;
}

inline bool isWhiteSpace(char32_t c) {
    static constexpr char32_t ws[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                      0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                      0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                      0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t w : ws) {
        if (w == c) {
            return true;
        }
    }
    return false;
}

// Trim by decoding the whole text first, then dropping white-space units at both ends.
inline std::string_view trim(std::string_view s) {
    const auto units = decode(s);
    std::size_t first = 0;
    std::size_t last = units.size();
    while (first < last && units[first].valid && isWhiteSpace(units[first].cp)) {
        ++first;
    }
    while (last > first && units[last - 1].valid && isWhiteSpace(units[last - 1].cp)) {
        --last;
    }
    // With nothing left, units[first] may lie past the end, so the empty view is returned before
    // any unit is read.
    if (first == last) {
        return s.substr(0, 0);
    }
    const std::size_t begin = units[first].offset;
    // The end is that of the last kept unit: for 0x20 0xC3 0xA9 0x20 the kept unit has offset 1
    // and length 2, so bytes 1 and 2 remain.
    const std::size_t end = units[last - 1].offset + units[last - 1].length;
    return s.substr(begin, end - begin);
}

} // namespace reference
