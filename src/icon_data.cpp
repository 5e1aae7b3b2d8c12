#include "icon_data.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <vector>

namespace velmora {

namespace {

// The resource id of the program's icon group (src/velmora.rc).
constexpr WORD kIconGroup = 1;

// The group directory is the ICO header followed by 14-byte entries that name an RT_ICON
// resource; the ICO file has 16-byte entries that give a file offset instead.
constexpr std::size_t kHeader = 6;
constexpr std::size_t kGroupEntry = 14;
constexpr std::size_t kFileEntry = 16;

std::span<const unsigned char> resourceBytes(LPCWSTR name, LPCWSTR type) noexcept {
    HRSRC found = ::FindResourceW(nullptr, name, type);
    if (!found) {
        return {};
    }
    HGLOBAL loaded = ::LoadResource(nullptr, found);
    const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
    if (!bytes) {
        return {};
    }
    return {static_cast<const unsigned char*>(bytes), ::SizeofResource(nullptr, found)};
}

std::uint16_t u16(const unsigned char* p) noexcept {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

void putU32(unsigned char* p, std::uint32_t v) noexcept {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

// The ICO container of the icon group, or nothing when a resource is missing or broken.
std::vector<unsigned char> assemble() {
    const auto group = resourceBytes(MAKEINTRESOURCEW(kIconGroup), RT_GROUP_ICON);
    if (group.size() < kHeader) {
        return {};
    }
    const std::size_t count = u16(group.data() + 4);
    if (count == 0 || group.size() < kHeader + kGroupEntry * count) {
        return {};
    }
    std::vector<std::span<const unsigned char>> images;
    std::size_t total = kHeader + kFileEntry * count;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* entry = group.data() + kHeader + kGroupEntry * i;
        const auto image = resourceBytes(MAKEINTRESOURCEW(u16(entry + 12)), RT_ICON);
        if (image.empty()) {
            return {};
        }
        images.push_back(image);
        total += image.size();
    }
    if (total > 0xFFFFFFFFu) {
        return {};
    }
    std::vector<unsigned char> ico(total);
    std::memcpy(ico.data(), group.data(), kHeader);
    std::size_t offset = kHeader + kFileEntry * count;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* from = group.data() + kHeader + kGroupEntry * i;
        unsigned char* to = ico.data() + kHeader + kFileEntry * i;
        // Width, height, colours, reserved, planes, bits per pixel: as they stand.
        std::memcpy(to, from, 8);
        putU32(to + 8, static_cast<std::uint32_t>(images[i].size()));
        putU32(to + 12, static_cast<std::uint32_t>(offset));
        std::memcpy(ico.data() + offset, images[i].data(), images[i].size());
        offset += images[i].size();
    }
    return ico;
}

} // namespace

std::vector<unsigned char> iconData() noexcept {
    try {
        return assemble();
    } catch (const std::bad_alloc&) {
        return {};
    }
}

} // namespace velmora
