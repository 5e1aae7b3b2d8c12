// The start-with-Windows value in the prefix's real registry, and the mark with which
// Windows holds it back. The Run key's values, and the marks' key, are saved before the
// tests and put back after them.
#include "autostart.h"

#include "handle_win.h"
#include "temp_dir.h"
#include "win_support.h"

#include <gtest/gtest.h>

#include <sddl.h>

#include <filesystem>

namespace velmora {
namespace {

using test::RegValue;

const std::wstring kRun = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring kName = L"Velmora";
const std::wstring kApprovedParent =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved";
const std::wstring kApproved = kApprovedParent + L"\\Run";

std::optional<RegValue> stored() {
    return test::readValue(HKEY_CURRENT_USER, kRun, kName);
}

std::optional<RegValue> storedMark() {
    return test::readValue(HKEY_CURRENT_USER, kApproved, kName);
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
        approvedParentExisted_ = test::keyExists(HKEY_CURRENT_USER, kApprovedParent);
        approvedExisted_ = test::keyExists(HKEY_CURRENT_USER, kApproved);
        savedApproved_ = test::readAllValues(HKEY_CURRENT_USER, kApproved);
    }
    static void TearDownTestSuite() {
        if (!approvedParentExisted_) {
            ::RegDeleteTreeW(HKEY_CURRENT_USER, kApprovedParent.c_str());
        }
        restore(kApproved, approvedExisted_, savedApproved_);
        restore(kRun, runExisted_, savedRun_);
    }
    // Puts a key back as it was: there or not, with exactly the values it had.
    template <class Values>
    static void restore(const std::wstring& path, bool existed, const Values& saved) {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
        if (existed) {
            HKEY key = nullptr;
            ::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr);
            ::RegCloseKey(key);
        }
        for (const auto& [name, value] : saved) {
            EXPECT_TRUE(test::writeValue(HKEY_CURRENT_USER, path, name, value));
        }
    }
    void SetUp() override {
        // Every test starts with the Run key present, the value absent and no mark's key.
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kApproved.c_str());
        HKEY key = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kRun.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                    nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ::RegCloseKey(key);
        deleteStored();
    }

    static inline bool runExisted_ = false;
    static inline std::vector<std::pair<std::wstring, RegValue>> savedRun_;
    static inline bool approvedParentExisted_ = false;
    static inline bool approvedExisted_ = false;
    static inline std::vector<std::pair<std::wstring, RegValue>> savedApproved_;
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
        EXPECT_TRUE(setAutostart(true).ok());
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
        const Status status = setAutostart(false);
        if (p.value) {
            EXPECT_TRUE(status.ok());
        } else {
            ASSERT_FALSE(status.ok());
            EXPECT_EQ(status.error().code, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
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
        const Status status = setAutostart(enable);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().code, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
    }
    EXPECT_FALSE(isAutostart());
    EXPECT_FALSE(test::keyExists(HKEY_CURRENT_USER, kRun));
}

// -- Windows' own switch: the mark under StartupApproved\Run -----------------------------

// A mark as Windows writes it: the state, then the time of the change.
RegValue markValue(BYTE state, std::size_t size = 12, DWORD type = REG_BINARY) {
    RegValue v{type, {state, 0, 0, 0, 0x10, 0x5c, 0x3a, 0x8e, 0x71, 0x2f, 0xdb, 0x01}};
    v.data.resize(size, 0);
    return v;
}

// What Windows may have left beside the Run value.
struct Mark {
    const char* what;
    bool keyThere;
    std::optional<RegValue> value;
    bool disables;
};

std::vector<Mark> marks() {
    return {
        {"no StartupApproved\\Run key", false, std::nullopt, false},
        {"the key without a mark", true, std::nullopt, false},
        {"enabled (02)", true, markValue(0x02), false},
        {"disabled (03)", true, markValue(0x03), true},
        {"disabled (07)", true, markValue(0x07), true},
        {"03 as REG_DWORD", true, RegValue{REG_DWORD, {0x03, 0, 0, 0}}, false},
        {"03 in 12 bytes of REG_NONE", true, markValue(0x03, 12, REG_NONE), false},
        {"03 in 11 bytes", true, markValue(0x03, 11), false},
        {"03 in 13 bytes", true, markValue(0x03, 13), false},
        {"03 in 100000 bytes", true, markValue(0x03, 100000), false},
    };
}

// The mark's key as the case wants it (the key itself removed or there, the value too).
void placeMark(const Mark& m) {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kApproved.c_str());
    if (m.keyThere) {
        HKEY key = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kApproved.c_str(), 0, nullptr, 0,
                                    KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ::RegCloseKey(key);
    }
    if (m.value) {
        ASSERT_TRUE(test::writeValue(HKEY_CURRENT_USER, kApproved, kName, *m.value));
    }
}

// The Run value before the calls: none, or this program's.
void placeRunValue(bool there) {
    deleteStored();
    if (there) {
        ASSERT_TRUE(test::writeValue(HKEY_CURRENT_USER, kRun, kName, expectedFor(test::ownPath())));
    }
}

// Any state's mark once the program has had its say: a disabling one is gone, any other
// is as it was, and a missing key has not been created.
void expectMarkSettled(const Mark& m) {
    EXPECT_EQ(storedMark(), m.disables ? std::nullopt : m.value);
    EXPECT_EQ(test::keyExists(HKEY_CURRENT_USER, kApproved), m.keyThere);
}

TEST_F(Autostart, OnExactlyWithARunValueThatNoMarkDisables) {
    for (const Mark& m : marks()) {
        for (const bool run : {false, true}) {
            SCOPED_TRACE(std::string(m.what) + (run ? ", Run value there" : ", no Run value"));
            placeMark(m);
            placeRunValue(run);
            EXPECT_EQ(isAutostart(), run && !m.disables);
            EXPECT_EQ(storedMark(), m.value) << "reading changed the mark";
            EXPECT_EQ(test::keyExists(HKEY_CURRENT_USER, kApproved), m.keyThere);
        }
    }
}

// Clicks as the menu makes them: read the state, ask for the other one. From every
// state each click succeeds and turns over what Windows will do at the next logon.
TEST_F(Autostart, EveryClickTurnsOverWhatWindowsWillDoFromEveryState) {
    for (const Mark& m : marks()) {
        for (const bool run : {false, true}) {
            SCOPED_TRACE(std::string(m.what) + (run ? ", Run value there" : ", no Run value"));
            placeMark(m);
            placeRunValue(run);
            bool on = run && !m.disables;
            for (int click = 1; click <= 3; ++click) {
                SCOPED_TRACE("click " + std::to_string(click));
                const bool wasOn = isAutostart();
                ASSERT_EQ(wasOn, on);
                EXPECT_TRUE(setAutostart(!wasOn).ok());
                on = !on;
                EXPECT_EQ(isAutostart(), on);
                EXPECT_EQ(stored(),
                          on ? std::optional(expectedFor(test::ownPath())) : std::nullopt);
                expectMarkSettled(m);
            }
        }
    }
}

// Turning off leaves no disabling mark behind, also when the Run value was already
// missing: whatever writes the value next (an installer, another copy) starts the
// program again.
TEST_F(Autostart, TurningOffLeavesNoMarkThatHoldsTheNextRunValueBack) {
    for (const Mark& m : marks()) {
        for (const bool run : {false, true}) {
            SCOPED_TRACE(std::string(m.what) + (run ? ", Run value there" : ", no Run value"));
            placeMark(m);
            placeRunValue(run);
            const Status status = setAutostart(false);
            if (run) {
                EXPECT_TRUE(status.ok());
            } else {
                ASSERT_FALSE(status.ok());
                EXPECT_EQ(status.error().code, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
            }
            EXPECT_FALSE(isAutostart());
            expectMarkSettled(m);
            placeRunValue(true);
            EXPECT_TRUE(isAutostart());
        }
    }
}

// The mark's key with a security descriptor that lets it be read but not changed, for
// the life of the object; the descriptor it had is put back after.
class ReadOnlyMarkKey {
  public:
    ReadOnlyMarkKey() {
        win::unique_hkey key;
        if (::RegOpenKeyExW(HKEY_CURRENT_USER, kApproved.c_str(), 0, READ_CONTROL | WRITE_DAC,
                            key.put()) != ERROR_SUCCESS) {
            return;
        }
        DWORD size = 0;
        ::RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, nullptr, &size);
        saved_.resize(size);
        if (::RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, saved_.data(), &size) !=
            ERROR_SUCCESS) {
            return;
        }
        // Everyone may read the key and change its descriptor, nothing more.
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                L"D:P(A;;KRWD;;;WD)", SDDL_REVISION_1, &sd, nullptr)) {
            return;
        }
        ok_ = ::RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, sd) == ERROR_SUCCESS;
        ::LocalFree(sd);
    }
    ReadOnlyMarkKey(const ReadOnlyMarkKey&) = delete;
    ReadOnlyMarkKey& operator=(const ReadOnlyMarkKey&) = delete;
    ~ReadOnlyMarkKey() {
        win::unique_hkey key;
        if (ok_ && ::RegOpenKeyExW(HKEY_CURRENT_USER, kApproved.c_str(), 0, WRITE_DAC, key.put()) ==
                       ERROR_SUCCESS) {
            EXPECT_EQ(::RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, saved_.data()),
                      ERROR_SUCCESS);
        }
    }
    [[nodiscard]] bool ok() const noexcept { return ok_; }

  private:
    std::vector<BYTE> saved_;
    bool ok_ = false;
};

// A disabling mark that cannot be removed: "on" is then no success, whatever the Run
// value, and the check mark stays off; the system's code comes back unchanged. A mark
// that does not disable is not touched, so its key's rights do not matter.
TEST_F(Autostart, TurningOnFailsWhileAMarkThatCannotBeRemovedHoldsItBack) {
    for (const Mark& m : marks()) {
        if (!m.keyThere) {
            continue;
        }
        SCOPED_TRACE(m.what);
        placeMark(m);
        placeRunValue(false);
        const ReadOnlyMarkKey readOnly;
        ASSERT_TRUE(readOnly.ok());
        const auto on = setAutostart(true);
        EXPECT_EQ(isAutostart(), !m.disables);
        EXPECT_EQ(storedMark(), m.value);
        if (m.disables) {
            ASSERT_FALSE(on.ok());
            EXPECT_EQ(on.error().code, static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
        } else {
            EXPECT_TRUE(on.ok());
        }
    }
}

// Task Manager may delete the mark, or its whole key, between the program's reading a
// disabling mark and its deleting it: a mark already gone counts as removed, and no key
// is created. One that is there and cannot be deleted is the system's code unchanged.
TEST_F(Autostart, DeletingAMarkThatWentMeanwhileIsNoFailure) {
    const Mark cases[] = {
        {"the disabling mark still there", true, markValue(0x03), true},
        {"the mark gone, its key there", true, std::nullopt, false},
        {"the mark and its key gone", false, std::nullopt, false},
    };
    for (const Mark& m : cases) {
        SCOPED_TRACE(m.what);
        placeMark(m);
        placeRunValue(true);
        const auto deleted = deleteStartupMark();
        EXPECT_TRUE(deleted.ok()) << (deleted.ok() ? "" : deleted.error().message);
        EXPECT_EQ(storedMark(), std::nullopt);
        EXPECT_EQ(test::keyExists(HKEY_CURRENT_USER, kApproved), m.keyThere);
        EXPECT_TRUE(isAutostart());
    }
    placeMark(cases[0]);
    const ReadOnlyMarkKey readOnly;
    ASSERT_TRUE(readOnly.ok());
    const auto refused = deleteStartupMark();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(storedMark(), cases[0].value);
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

        EXPECT_TRUE(setAutostart(false).ok());
        EXPECT_TRUE(setAutostart(true).ok());
        EXPECT_EQ(stored(), expectedFor(test::ownPath()));
    }
}

} // namespace
} // namespace velmora
