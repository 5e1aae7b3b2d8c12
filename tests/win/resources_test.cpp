// What the program carries beside its code: the shipped icon asset, the manifest as the
// loader read it, and the icon group, version and manifest resources. The resource
// script is linked into this test program as into velmora.exe.
#include "build_config.h"
#include "handle_win.h"
#include "icon_data.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace velmora {
namespace {

// The shipped asset: three uncompressed 32-bit bitmaps and, at 256 pixels, a PNG (as
// Windows takes that size), each of which the system turns into a fully opaque icon of
// its size with the artwork's three colours.
TEST(Resources, AssetHoldsThreeBitmapsAndA256PixelPngOfTheArtwork) {
    const auto ico = iconData();
    auto u16 = [&](std::size_t at) { return static_cast<unsigned>(ico[at] | ico[at + 1] << 8); };
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(u16(at)) | static_cast<std::uint32_t>(u16(at + 2)) << 16;
    };
    ASSERT_GE(ico.size(), 6u + 16 * 4);
    EXPECT_EQ(u16(0), 0u);
    EXPECT_EQ(u16(2), 1u);
    ASSERT_EQ(u16(4), 4u);
    const int sizes[] = {256, 48, 32, 16};
    for (std::size_t i = 0; i < 4; ++i) {
        const int size = sizes[i];
        SCOPED_TRACE(size);
        const std::size_t at = 6 + 16 * i;
        EXPECT_EQ(ico[at], size == 256 ? 0 : size);
        EXPECT_EQ(ico[at + 1], size == 256 ? 0 : size);
        EXPECT_EQ(u16(at + 6), 32u);
        const std::size_t length = u32(at + 8);
        const std::size_t offset = u32(at + 12);
        const std::size_t pixels = static_cast<std::size_t>(size) * size;
        ASSERT_LE(offset + length, ico.size());
        if (size == 256) {
            ASSERT_GT(length, 8u);
            EXPECT_EQ(std::memcmp(ico.data() + offset, "\x89PNG\r\n\x1a\n", 8), 0);
            EXPECT_LT(length, 32u * 1024) << "the PNG keeps the large image small";
        } else {
            const std::size_t mask = static_cast<std::size_t>((size + 31) / 32 * 4) * size;
            ASSERT_EQ(length, 40 + 4 * pixels + mask);
            BITMAPINFOHEADER h;
            std::memcpy(&h, ico.data() + offset, sizeof h);
            EXPECT_EQ(h.biSize, 40u);
            EXPECT_EQ(h.biWidth, size);
            EXPECT_EQ(h.biHeight, 2 * size);
            EXPECT_EQ(h.biBitCount, 32);
            EXPECT_EQ(h.biCompression, static_cast<DWORD>(BI_RGB));
        }

        // What the system makes of the entry, at its own size: the colour image's pixels.
        const win::unique_hicon icon(::CreateIconFromResourceEx(
            const_cast<PBYTE>(ico.data() + offset), static_cast<DWORD>(length), TRUE, 0x00030000,
            size, size, LR_DEFAULTCOLOR));
        ASSERT_TRUE(icon);
        ICONINFO info{};
        ASSERT_TRUE(::GetIconInfo(icon.get(), &info));
        BITMAP bm{};
        const bool described = ::GetObjectW(info.hbmColor, sizeof bm, &bm) != 0;
        BITMAPINFO want{};
        want.bmiHeader.biSize = sizeof want.bmiHeader;
        want.bmiHeader.biWidth = size;
        want.bmiHeader.biHeight = -size; // top-down
        want.bmiHeader.biPlanes = 1;
        want.bmiHeader.biBitCount = 32;
        want.bmiHeader.biCompression = BI_RGB;
        std::vector<unsigned char> bgra(4 * pixels);
        const HDC screen = ::GetDC(nullptr);
        const int lines = ::GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(size),
                                      bgra.data(), &want, DIB_RGB_COLORS);
        ::ReleaseDC(nullptr, screen);
        ::DeleteObject(info.hbmColor);
        ::DeleteObject(info.hbmMask);
        ASSERT_TRUE(described);
        EXPECT_EQ(bm.bmWidth, size);
        ASSERT_EQ(lines, size);

        std::size_t opaque = 0, black = 0, blue = 0, white = 0;
        const unsigned char* p = bgra.data();
        for (std::size_t k = 0; k < pixels; ++k, p += 4) {
            const int b = p[0], g = p[1], r = p[2];
            opaque += p[3] == 255;
            black += r < 60 && g < 60 && b < 60;
            blue += b > 200 && r < 140 && g > 120 && g < 210;
            white += r > 240 && g > 240 && b > 240;
        }
        EXPECT_EQ(opaque, pixels);
        EXPECT_GT(black, pixels / 20);
        EXPECT_GT(blue, pixels / 20);
        EXPECT_GT(white, pixels / 3);
        // The corners are ground, not artwork.
        EXPECT_EQ(std::memcmp(bgra.data(), "\xff\xff\xff\xff", 4), 0);
    }
}

// The Windows versions the manifest names (supportedOS), as the loader read them into
// this process's activation context: 7, 8, 8.1 and 10/11. A version left out runs the
// program in the compatibility mode of an older one.
TEST(Resources, ManifestNamesEveryWindowsFrom7To11) {
    const std::vector<std::wstring> expected = {
        L"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", // 7
        L"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", // 8
        L"{1f676c76-80e1-4239-95bb-83d0f6d0da78}", // 8.1
        L"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", // 10 and 11
    };
    // No context and no flags: the process's default one, made from the exe's manifest.
    SIZE_T size = 0;
    ::QueryActCtxW(0, nullptr, nullptr, CompatibilityInformationInActivationContext, nullptr, 0,
                   &size);
    ASSERT_GT(size, 0u) << "no compatibility section in the activation context";
    std::vector<std::uint64_t> buffer(size / sizeof(std::uint64_t) + 1);
    ASSERT_TRUE(::QueryActCtxW(0, nullptr, nullptr, CompatibilityInformationInActivationContext,
                               buffer.data(), buffer.size() * sizeof(std::uint64_t), &size));
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
    DWORD count = 0;
    std::memcpy(&count, bytes, sizeof count);
    ASSERT_GT(count, 0u);
    // Each element is a GUID and a type, in the newer layout (Windows 10, Wine) followed
    // by a 64-bit "max version tested" and aligned to 8 bytes: 20 or 32 bytes, told
    // apart by the size reported.
    const std::size_t stride = size == 8 + 32 * count ? 32 : 20;
    const std::size_t first = stride == 32 ? 8 : 4;
    ASSERT_EQ(size, first + stride * count);
    std::vector<std::wstring> named;
    for (DWORD i = 0; i < count; ++i) {
        GUID g;
        std::memcpy(&g, bytes + first + i * stride, sizeof g);
        int type = 0;
        std::memcpy(&type, bytes + first + i * stride + sizeof g, sizeof type);
        if (type == ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS) {
            wchar_t text[40] = {};
            std::swprintf(text, 40, L"{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                          static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0],
                          g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                          g.Data4[7]);
            named.emplace_back(text);
        }
    }
    std::sort(named.begin(), named.end());
    std::vector<std::wstring> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(named, sorted);
}

TEST(Resources, CarryIconGroupVersionAndManifest) {
    const HMODULE self = ::GetModuleHandleW(nullptr);
    const HRSRC group = ::FindResourceW(self, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));
    ASSERT_NE(group, nullptr) << "icon group 1, the one Explorer shows";
    const auto* dir =
        static_cast<const unsigned char*>(::LockResource(::LoadResource(self, group)));
    EXPECT_EQ(dir[4], 4);
    const win::unique_hicon big(static_cast<HICON>(
        ::LoadImageW(self, MAKEINTRESOURCEW(1), IMAGE_ICON, 256, 256, LR_DEFAULTCOLOR)));
    EXPECT_TRUE(big);

    const HRSRC manifest = ::FindResourceW(self, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(manifest, nullptr);
    const std::string xml(static_cast<const char*>(::LockResource(::LoadResource(self, manifest))),
                          ::SizeofResource(self, manifest));
    for (const char* needle : {"level=\"asInvoker\"", "PerMonitorV2", "true/pm",
                               "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}) {
        EXPECT_NE(xml.find(needle), std::string::npos) << needle;
    }

    const HRSRC version = ::FindResourceW(self, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));
    ASSERT_NE(version, nullptr);
    const auto* block = ::LockResource(::LoadResource(self, version));
    const DWORD blockSize = ::SizeofResource(self, version);
    // VS_FIXEDFILEINFO follows the root block's header, key "VS_VERSION_INFO".
    const auto* bytes = static_cast<const unsigned char*>(block);
    const unsigned char* fixed = nullptr;
    for (DWORD i = 0; i + 4 <= blockSize; i += 4) {
        std::uint32_t sig;
        std::memcpy(&sig, bytes + i, 4);
        if (sig == 0xFEEF04BD) {
            fixed = bytes + i;
            break;
        }
    }
    ASSERT_NE(fixed, nullptr);
    VS_FIXEDFILEINFO info;
    std::memcpy(&info, fixed, sizeof info);
    const std::string expected(build::version);
    const std::string got = std::to_string(HIWORD(info.dwFileVersionMS)) + "." +
                            std::to_string(LOWORD(info.dwFileVersionMS)) + "." +
                            std::to_string(HIWORD(info.dwFileVersionLS));
    EXPECT_EQ(got, expected);
}

} // namespace
} // namespace velmora
