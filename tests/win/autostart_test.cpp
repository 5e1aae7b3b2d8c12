// The start-with-Windows value in the prefix's real registry. The Run key's values are
// saved before the tests and put back after them.
#include "autostart.h"

#include "temp_dir.h"
#include "win_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace velmora {
namespace {

using test::RegValue;

const std::wstring kRun = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring kName = L"Velmora";

std::optional<RegValue> stored() {
    return test::readValue(HKEY_CURRENT_USER, kRun, kName);
}

// What setAutostart(true) must store for the program at `exe`.
RegValue expectedFor(const std::wstring& exe) {
    return test::stringValue(REG_SZ, L"\"" + exe + L"\"");
}

void deleteStored() {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kRun.c_str(), 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        ::RegDeleteValueW(key, kName.c_str());
        ::RegCloseKey(key);
    }
}

class Autostart : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        runExisted_ = test::keyExists(HKEY_CURRENT_USER, kRun);
        savedRun_ = test::readAllValues(HKEY_CURRENT_USER, kRun);
    }
    static void TearDownTestSuite() {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kRun.c_str());
        if (runExisted_) {
            HKEY key = nullptr;
            ::RegCreateKeyExW(HKEY_CURRENT_USER, kRun.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr);
            ::RegCloseKey(key);
        }
        for (const auto& [name, value] : savedRun_) {
            EXPECT_TRUE(test::writeValue(HKEY_CURRENT_USER, kRun, name, value));
        }
    }
    void SetUp() override {
        // Every test starts with the key present and the value absent.
        HKEY key = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kRun.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                    nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ::RegCloseKey(key);
        deleteStored();
    }

    static inline bool runExisted_ = false;
    static inline std::vector<std::pair<std::wstring, RegValue>> savedRun_;
};

RegValue dword(DWORD d) {
    const auto* p = reinterpret_cast<const BYTE*>(&d);
    return {REG_DWORD, {p, p + sizeof d}};
}

// A value already there, before the calls.
struct Prior {
    const char* what;
    std::optional<RegValue> value;
    bool countsAsOn;
};

std::vector<Prior> priors() {
    const std::wstring veryLong(100000, L'x'); // far beyond any first buffer
    return {
        {"none", std::nullopt, false},
        {"REG_SZ of this program", expectedFor(test::ownPath()), true},
        {"REG_SZ of another program", test::stringValue(REG_SZ, L"\"C:\\Outro\\app.exe\""), true},
        {"REG_EXPAND_SZ", test::stringValue(REG_EXPAND_SZ, L"%ProgramFiles%\\Velmora\\v.exe"),
         true},
        {"empty REG_SZ", test::stringValue(REG_SZ, L""), true},
        {"REG_SZ with no data at all", RegValue{REG_SZ, {}}, true},
        {"very long REG_SZ", test::stringValue(REG_SZ, veryLong), true},
        {"very long REG_EXPAND_SZ", test::stringValue(REG_EXPAND_SZ, veryLong), true},
        {"REG_DWORD 1", dword(1), false},
        {"REG_BINARY", RegValue{REG_BINARY, {0x22, 0, 0x43, 0}}, false},
        {"REG_MULTI_SZ", RegValue{REG_MULTI_SZ, {'a', 0, 0, 0, 0, 0}}, false},
        {"very long REG_BINARY", RegValue{REG_BINARY, std::vector<BYTE>(200000, 0x41)}, false},
    };
}

TEST_F(Autostart, ReadsStringTypesAsOnWhateverTheirDataAndAllElseAsOff) {
    for (const Prior& p : priors()) {
        SCOPED_TRACE(p.what);
        deleteStored();
        if (p.value) {
            ASSERT_TRUE(test::writeValue(HKEY_CURRENT_USER, kRun, kName, *p.value));
        }
        EXPECT_EQ(isAutostart(), p.countsAsOn);
        EXPECT_EQ(stored(), p.value) << "reading changed the value";
    }
}

TEST_F(Autostart, TurningOnStoresTheQuotedOwnPathOverWhateverWasThere) {
    const RegValue expected = expectedFor(test::ownPath());
    // Data size in bytes: 2 x (code units of the quoted path + 1).
    ASSERT_EQ(expected.data.size(), 2 * (test::ownPath().size() + 2 + 1));
    for (const Prior& p : priors()) {
        SCOPED_TRACE(p.what);
        deleteStored();
        if (p.value) {
            ASSERT_TRUE(test::writeValue(HKEY_CURRENT_USER, kRun, kName, *p.value));
        }
        EXPECT_FALSE(setAutostart(true).has_value());
        EXPECT_EQ(stored(), expected);
        EXPECT_TRUE(isAutostart());
    }
}

TEST_F(Autostart, TurningOffDeletesAnyValueAndReportsAMissingOne) {
    // A neighbour in the same key is never touched.
    const RegValue other = test::stringValue(REG_SZ, L"\"C:\\Outro\\app.exe\"");
    ASSERT_TRUE(test::writeValue(HKEY_CURRENT_USER, kRun, L"Outro", other));
    for (const Prior& p : priors()) {
        SCOPED_TRACE(p.what);
        deleteStored();
        if (p.value) {
            ASSERT_TRUE(test::writeValue(HKEY_CURRENT_USER, kRun, kName, *p.value));
        }
        const auto error = setAutostart(false);
        if (p.value) {
            EXPECT_FALSE(error.has_value());
        } else {
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->code, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
        }
        EXPECT_FALSE(stored().has_value());
        EXPECT_FALSE(isAutostart());
        EXPECT_EQ(test::readValue(HKEY_CURRENT_USER, kRun, L"Outro"), other);
    }
}

TEST_F(Autostart, MissingRunKeyIsOffBothDirectionsFailAndTheKeyIsNotCreated) {
    ASSERT_EQ(::RegDeleteTreeW(HKEY_CURRENT_USER, kRun.c_str()), ERROR_SUCCESS);
    ASSERT_FALSE(test::keyExists(HKEY_CURRENT_USER, kRun));

    EXPECT_FALSE(isAutostart());
    for (const bool enable : {true, false}) {
        SCOPED_TRACE(enable ? "on" : "off");
        const auto error = setAutostart(enable);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
    }
    EXPECT_FALSE(isAutostart());
    EXPECT_FALSE(test::keyExists(HKEY_CURRENT_USER, kRun));
}

// Another copy of the program, at a path with spaces and accents, turns the value on;
// the value names that copy, quoted whole. This program, elsewhere, still reads it as
// on; turning off and on again stores its own path. The second copy's path is exactly
// MAX_PATH - 1 characters long, the longest that fits a first buffer of MAX_PATH (Wine
// starts no program from a longer path).
TEST_F(Autostart, StoresTheRunningProgramsPathWholeWhereverItLies) {
    const test::TempDir dir;
    const std::wstring base = test::widen(dir.path());
    const std::wstring fileName = L"\\velmora c\u00f3pia.exe";
    std::wstring longest = base + L"\\Arquivos de Programas\\";
    longest.append(MAX_PATH - 1 - fileName.size() - longest.size(), L'p');
    struct Case {
        const char* what;
        std::wstring folder;
    };
    for (const Case& c :
         {Case{"spaces and accents", base + L"\\Arquivos de Programas\\Velm\u00f3ra"},
          Case{"MAX_PATH - 1 characters", longest}}) {
        SCOPED_TRACE(c.what);
        deleteStored();
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(c.folder), ec);
        ASSERT_FALSE(ec) << ec.message();
        const std::wstring copy = c.folder + fileName;
        ASSERT_TRUE(
            ::CopyFileW(test::siblingPath(L"autostart_probe.exe").c_str(), copy.c_str(), FALSE));

        const auto status = test::runProgram(copy, std::chrono::seconds(30));
        ASSERT_TRUE(status.has_value()) << "the copy did not run";
        EXPECT_EQ(*status, 0u);
        EXPECT_EQ(stored(), expectedFor(copy));
        EXPECT_TRUE(isAutostart()) << "the stored path is not compared with the running one";

        EXPECT_FALSE(setAutostart(false).has_value());
        EXPECT_FALSE(setAutostart(true).has_value());
        EXPECT_EQ(stored(), expectedFor(test::ownPath()));
    }
}

} // namespace
} // namespace velmora
