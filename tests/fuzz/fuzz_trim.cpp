// The white-space trimmer against the reference decoding, and the UTF-16 conversion
// against the same decoding.
#include "reference_utf8.h"
#include "text.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view s(reinterpret_cast<const char*>(data), size);

    // Both functions return views into the same buffer, so comparing pointer and size checks the
    // exact position of the trimmed part, not only its characters.
    const std::string_view got = velmora::text::trimSpace(s);
    const std::string_view want = reference::trim(s);
    if (got.data() != want.data() || got.size() != want.size()) {
        // Two empty results agree wherever they point: the reference returns the start of the
        // text, the other view may lie elsewhere.
        if (!(got.empty() && want.empty())) {
            std::abort();
        }
    }

    const auto utf16 = velmora::text::toUtf16(s);
    // A text holding a NUL must be refused, and one without must convert even when it is
    // ill-formed.
    if (s.find('\0') != std::string_view::npos) {
        if (utf16) {
            std::abort();
        }
        return 0;
    }
    if (!utf16) {
        std::abort();
    }
    std::u16string expected;
    for (const auto& u : reference::decode(s)) {
        if (u.cp >= 0x10000) {
            // A code point above U+FFFF becomes a surrogate pair: U+1F600 less 0x10000 is 0xF600,
            // whose upper ten bits 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00.
            expected.push_back(static_cast<char16_t>(0xD800 + ((u.cp - 0x10000) >> 10)));
            expected.push_back(static_cast<char16_t>(0xDC00 + ((u.cp - 0x10000) & 0x3FF)));
        } else {
            expected.push_back(static_cast<char16_t>(u.cp));
        }
    }
    if (*utf16 != expected) {
        std::abort();
    }
    // Back to UTF-8 gives the input wherever it was valid.
    std::string valid;
    for (const auto& u : reference::decode(s)) {
        // An ill-formed byte comes back as the three bytes of U+FFFD, one replacement for each
        // such byte.
        valid.append(u.valid ? std::string(s.substr(u.offset, u.length)) : "\xEF\xBF\xBD");
    }
    if (velmora::text::fromUtf16(*utf16) != valid) {
        std::abort();
    }
    return 0;
}
