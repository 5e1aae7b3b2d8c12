// The handle owners of handle_win.h, on real handles of every kind they own: what closes
// a handle (destruction, reset, a move over a held one, put) and what does not (a move
// away, release), and that "none" is what the opening call reports a failure with.
#include "handle_win.h"
#include "win_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <tuple>
#include <utility>

namespace velmora::test {
namespace {

// One handle kind: its owner, a call that opens a handle, one that fails to, and
// whether a handle is still open.
template <class Owner>
struct Kind {
    using T = decltype(std::declval<Owner>().get());
    const char* name;
    T (*open)();
    T (*failToOpen)();
    bool (*isOpen)(T);
};

// Five blocks follow the check of "none", each with its own owners. A raw copy of the handle is
// kept beside the owner, and isOpen asks the system about that copy once the owner should have
// closed it.
template <class Owner>
void checkOwner(const Kind<Owner>& kind) {
    using T = typename Kind<Owner>::T;
    SCOPED_TRACE(kind.name);

    // The value depends on the kind: CreateFileW fails with INVALID_HANDLE_VALUE but OpenEventW
    // with null, so two owners of the same HANDLE type need different "none" values.
    const T failed = kind.failToOpen();
    EXPECT_FALSE(Owner(failed)) << "a failed open holds a handle";
    EXPECT_EQ(Owner().get(), failed) << "none is not what the open reports a failure with";

    T held{};
    {
        const Owner a(kind.open());
        ASSERT_TRUE(a);
        held = a.get();
        EXPECT_TRUE(kind.isOpen(held));
    }
    EXPECT_FALSE(kind.isOpen(held)) << "destruction";

    {
        Owner a(kind.open());
        const T first = a.get();
        // The new handle is opened before reset closes the first, so both are open at once and
        // cannot share a value. Were the first closed earlier, the system could give out its value
        // again and isOpen(first) would be true.
        a.reset(kind.open());
        const T second = a.get();
        EXPECT_FALSE(kind.isOpen(first)) << "reset to another";
        EXPECT_TRUE(kind.isOpen(second));
        a.reset();
        EXPECT_FALSE(kind.isOpen(second)) << "reset to none";
        EXPECT_FALSE(a);
    }

    {
        Owner a(kind.open());
        held = a.get();
        Owner b(std::move(a));
        // Were the source not emptied, both destructors would close the same handle.
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), held);
        EXPECT_TRUE(kind.isOpen(held)) << "a move away";
        Owner c(kind.open());
        const T displaced = c.get();
        c = std::move(b);
        EXPECT_FALSE(b);
        EXPECT_EQ(c.get(), held);
        EXPECT_FALSE(kind.isOpen(displaced)) << "a move over a held one";
        EXPECT_TRUE(kind.isOpen(held)) << "the moved one";
    }
    EXPECT_FALSE(kind.isOpen(held)) << "destruction of the one moved to";

    {
        Owner a(kind.open());
        held = a.release();
        EXPECT_FALSE(a);
        EXPECT_TRUE(kind.isOpen(held)) << "release";
        // Takes the released handle back, so that it is closed at the end of the block.
        const Owner back(held);
    }

    {
        Owner a(kind.open());
        const T before = a.get();
        // put closes what is held and gives the address of the owner's own handle, now none, for
        // an opening call to write into. The write through slot below is therefore seen by
        // a.get().
        T* const slot = a.put();
        EXPECT_FALSE(kind.isOpen(before)) << "put";
        EXPECT_EQ(*slot, failed);
        *slot = kind.open();
        EXPECT_TRUE(a);
        EXPECT_TRUE(kind.isOpen(a.get()));
    }
}

bool handleIsOpen(HANDLE h) {
    DWORD flags = 0;
    return ::GetHandleInformation(h, &flags) != FALSE;
}

// Sharing for reading lets checkOwner hold two handles on the file at once, and OPEN_EXISTING
// keeps the missing path from being created.
HANDLE openThisProgram(const wchar_t* path) {
    return ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

HKEY openKey(const wchar_t* subKey) {
    // The call returns a status, not the key; starting from null makes a failed open come back as
    // null.
    HKEY key = nullptr;
    (void)::RegOpenKeyExW(HKEY_CURRENT_USER, subKey, 0, KEY_READ, &key);
    return key;
}

HWND makeWindow(const wchar_t* windowClass) {
    return ::CreateWindowExW(0, windowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             ::GetModuleHandleW(nullptr), nullptr);
}

bool iconIsOpen(HICON icon) {
    ICONINFO info{};
    // Fails for a destroyed icon. On success it makes two bitmaps that belong to the caller, so
    // each check would leak them if they were not deleted.
    if (::GetIconInfo(icon, &info) == FALSE) {
        return false;
    }
    (void)::DeleteObject(info.hbmMask);
    (void)::DeleteObject(info.hbmColor);
    return true;
}

TEST(HandleOwner, ClosesOnDestructionResetPutAndMoveOverButNotOnMoveAwayOrRelease) {
    // A tuple, because each Kind is a different type; the lambdas capture nothing and so convert
    // to plain function pointers.
    const std::tuple kinds{
        Kind<win::unique_file>{
            "file",
            [] { return openThisProgram(ownPath().c_str()); },
            [] { return openThisProgram((ownPath() + L".missing").c_str()); },
            handleIsOpen,
        },
        Kind<win::unique_handle>{
            "event",
            [] { return ::CreateEventW(nullptr, TRUE, FALSE, nullptr); },
            [] { return ::OpenEventW(SYNCHRONIZE, FALSE, L"velmora-handle-test-no-such-event"); },
            handleIsOpen,
        },
        Kind<win::unique_hkey>{
            "registry key",
            [] { return openKey(L"Software"); },
            [] { return openKey(L"Software\\velmora-handle-test-no-such-key"); },
            [](HKEY key) {
                return ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr,
                                          nullptr) == ERROR_SUCCESS;
            },
        },
        Kind<win::unique_hwnd>{
            "window",
            [] { return makeWindow(L"STATIC"); },
            [] { return makeWindow(L"velmora-handle-test-no-such-class"); },
            [](HWND window) { return ::IsWindow(window) != FALSE; },
        },
        Kind<win::unique_hmenu>{
            "menu",
            [] { return ::CreatePopupMenu(); },
            [] { return ::LoadMenuW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(0x7FFF)); },
            [](HMENU menu) { return ::IsMenu(menu) != FALSE; },
        },
        Kind<win::unique_hicon>{
            "icon",
            [] { return ::CopyIcon(::LoadIconW(nullptr, IDI_APPLICATION)); },
            [] { return ::CopyIcon(nullptr); },
            iconIsOpen,
        },
    };
    // The comma fold checks the kinds in the order listed. A failed ASSERT leaves checkOwner for
    // that kind, and the next kind still runs.
    std::apply([](const auto&... kind) { (checkOwner(kind), ...); }, kinds);
}

} // namespace
} // namespace velmora::test
