/*
 * Checks the joining, cleaning and parent-directory rules for Windows paths by comparing strings,
 * so no file or folder has to exist.
 */
#include "winpath.h"

#include <gtest/gtest.h>

namespace wp = velmora::winpath;

namespace {

TEST(WinPath, JoinNormalises) {
    struct Case {
        std::string base;
        std::string expected;
    } const cases[] = {
        {"C:\\Users\\ana\\AppData\\Roaming",
         "C:\\Users\\ana\\AppData\\Roaming\\Velmora\\config.ini"},
        {"C:/Users/ana/AppData/Roaming/", "C:\\Users\\ana\\AppData\\Roaming\\Velmora\\config.ini"},
        {"C:\\\\Users\\.\\ana\\\\", "C:\\Users\\ana\\Velmora\\config.ini"},
        {"C:\\Users\\x\\..\\ana", "C:\\Users\\ana\\Velmora\\config.ini"},
        {"C:\\..\\..", "C:\\Velmora\\config.ini"},
        {".", "Velmora\\config.ini"},
        {"..\\up", "..\\up\\Velmora\\config.ini"},
        {"\\\\server\\share\\roaming", "\\\\server\\share\\roaming\\Velmora\\config.ini"},
        {"\\\\server\\share\\..\\x", "\\\\server\\share\\x\\Velmora\\config.ini"},
        {"/home/ana", "\\home\\ana\\Velmora\\config.ini"},
    };
    // A ".." at a root is dropped, so "C:\..\.." gives "C:\", but a leading one in a relative path
    // is kept. The server and share together count as a root.
    for (const auto& c : cases) {
        EXPECT_EQ(wp::join({c.base, "Velmora", "config.ini"}), c.expected) << c.base;
    }
}

TEST(WinPath, CleanAndDir) {
    EXPECT_EQ(wp::clean(""), ".");
    EXPECT_EQ(wp::clean("a\\.."), ".");
    // A bare drive means its current directory, so it must not turn into the root "C:\".
    EXPECT_EQ(wp::clean("C:"), "C:.");
    EXPECT_EQ(wp::clean("C:\\"), "C:\\");
    EXPECT_EQ(wp::dir("C:\\Users\\ana\\Velmora\\config.ini"), "C:\\Users\\ana\\Velmora");
    EXPECT_EQ(wp::dir("Velmora\\config.ini"), "Velmora");
    EXPECT_EQ(wp::dir("config.ini"), ".");
    // The root keeps its backslash for the same reason.
    EXPECT_EQ(wp::dir("C:\\config.ini"), "C:\\");
}

} // namespace
