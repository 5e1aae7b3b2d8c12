/*
 * Cleans, joins and splits Windows paths as text alone, without asking the file system. clean does
 * the main work: it sets aside the volume found by volumeLength, so that ".." cannot consume it,
 * and rebuilds the rest with single backslashes. join and dir assemble or cut the text and pass it
 * through clean, so their results take the same form.
 */
#include "winpath.h"

#include <vector>

namespace velmora::winpath {

namespace {

bool isSeparator(char c) noexcept {
    return c == '\\' || c == '/';
}

// Length of the volume at the front: "C:" or "\\server\share", else 0.
std::size_t volumeLength(std::string_view p) noexcept {
    if (p.size() >= 2 && p[1] == ':' &&
        ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
        return 2;
    }
    // A '.' in third place, as in "\\.\pipe", is not taken for a server name.
    if (p.size() >= 5 && isSeparator(p[0]) && isSeparator(p[1]) && !isSeparator(p[2]) &&
        p[2] != '.') {
        // \\server\share: the server, one separator, the share.
        std::size_t i = 2;
        while (i < p.size() && !isSeparator(p[i])) {
            ++i;
        }
        // The share needs at least one character right after a single separator; "\\server\" alone
        // has no volume. The length stops before the separator behind the share, which then makes
        // the rest rooted.
        if (i + 1 < p.size() && !isSeparator(p[i + 1])) {
            ++i;
            while (i < p.size() && !isSeparator(p[i])) {
                ++i;
            }
            return i;
        }
    }
    return 0;
}

} // namespace

std::string clean(std::string_view path) {
    const std::size_t vol = volumeLength(path);
    std::string volume(path.substr(0, vol));
    for (char& c : volume) {
        if (c == '/') {
            c = '\\';
        }
    }
    std::string_view rest = path.substr(vol);
    const bool rooted = !rest.empty() && isSeparator(rest[0]);

    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && isSeparator(rest[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < rest.size() && !isSeparator(rest[i])) {
            ++i;
        }
        const std::string_view elem = rest.substr(start, i - start);
        if (elem.empty() || elem == ".") {
            continue;
        }
        if (elem == "..") {
            // With no element left to drop, a rooted path ignores ".." and a relative one keeps
            // it: "\a\..\..\b" gives "\b", but "a\..\..\b" gives "..\b".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(elem);
            }
            continue;
        }
        parts.push_back(elem);
    }

    std::string out = volume;
    if (rooted) {
        out.push_back('\\');
    }
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) {
            out.push_back('\\');
        }
        out.append(parts[k]);
    }
    // Everything cancelled out, as in "a\..", or the path was empty.
    if (out.empty()) {
        return ".";
    }
    if (out == volume && !volume.empty() && vol == 2) {
        out.push_back('.'); // "C:" alone means the drive's current folder
    }
    return out;
}

std::string join(std::initializer_list<std::string_view> elements) {
    std::string joined;
    for (std::string_view e : elements) {
        if (e.empty()) {
            continue;
        }
        if (!joined.empty()) {
            joined.push_back('\\');
        }
        joined.append(e);
    }
    // clean would turn an empty text into ".", the current folder, so it is not called.
    if (joined.empty()) {
        return "";
    }
    return clean(joined);
}

std::string dir(std::string_view path) {
    const std::size_t vol = volumeLength(path);
    std::size_t i = path.size();
    // The cut keeps the separator, so "C:\a" leaves the rooted "C:\" and not "C:". Stopping at vol
    // keeps a share's name whole. A path without separators, such as "a", leaves nothing, which
    // clean makes ".".
    while (i > vol && !isSeparator(path[i - 1])) {
        --i;
    }
    std::string d = clean(path.substr(0, i));
    return d;
}

} // namespace velmora::winpath
