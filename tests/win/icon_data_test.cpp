// The tray's ICO, assembled from the program's icon resources (linked in here from
// src/velmora.rc as in velmora.exe), is the icon file the resources were made from, byte
// for byte: the same header, entries in the same order with the same offsets, the same
// images. VELMORA_ICON_FILE names src/velmora.ico.
#include "fs.h"
#include "icon_data.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

TEST(IconData, IsTheIconFileTheResourcesWereMadeFrom) {
    const auto file = fs::readFile(VELMORA_ICON_FILE, 1 << 20);
    ASSERT_TRUE(file.ok()) << VELMORA_ICON_FILE;
    const auto ico = iconData();
    ASSERT_EQ(ico.size(), file.value->size());
    EXPECT_TRUE(std::string(ico.begin(), ico.end()) == *file.value);
}

} // namespace
} // namespace velmora
