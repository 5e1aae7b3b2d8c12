/*
 * Checks how config.ini is parsed, located, loaded and created. The table test runs parseConfig()
 * on texts in memory, while the ConfigFolder tests point APPDATA at a temporary folder and work on
 * real files through configPath(), loadConfig() and prepareConfigFolder(). Tests that write
 * config.ini themselves call prepareConfigFolder() first, because writeFile() does not create the
 * folder. The fixture puts the variable back and removes the folder after each test.
 */
#include "config.h"

#include "fs.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using velmora::Config;
using velmora::configPath;
using velmora::kConfigTemplate;
using velmora::kInvalidConfig;
using velmora::loadConfig;
using velmora::parseConfig;
using velmora::prepareConfigFolder;
using velmora::test::EnvGuard;
using velmora::test::TempDir;
namespace vt = velmora::test;

namespace {

// The bytes of a file saved as UTF-16 little endian.
std::string utf16le(std::u16string_view text) {
    // Each unit is written low byte first: "i" becomes 0x69 0x00, and the mark U+FEFF becomes 0xFF
    // 0xFE.
    std::string bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

// id and senha are compared only when valid is true; name labels the failure messages.
struct ParseCase {
    const char* name;
    std::string content;
    bool valid;
    std::string id;
    std::string senha;
};

TEST(ParseConfig, FileContentsToOutcome) {
    // The mark does not count as white space before a key, so the line it is joined to is not
    // recognised. A file starting with it is valid only if both keys stand on later lines.
    const std::string bom = "\xEF\xBB\xBF";
    // The cases fix these rules: a key is lower-case, may follow white space and is joined to its
    // "="; the last line of a key wins, even with an empty value; white space is trimmed at the
    // end of a value but kept right after "=". The senha must have six bytes, not six characters:
    // "abcd\xC3\xA9z" has seven and fails, three times "\xC3\xA9" has six and passes, and " abcde"
    // passes because its space counts.
    const ParseCase cases[] = {
        {"plain LF", "id=conta1\nsenha=abc123\n", true, "conta1", "abc123"},
        {"no final LF", "id=conta1\nsenha=abc123", true, "conta1", "abc123"},
        {"CR LF ends", "id=conta1\r\nsenha=abc123\r\n", true, "conta1", "abc123"},
        {"keys in either order", "senha=abc123\nid=conta1", true, "conta1", "abc123"},
        {"template", std::string(kConfigTemplate), false, "", ""},
        {"empty file", "", false, "", ""},
        {"no id line", "senha=abc123\n", false, "", ""},
        {"BOM before id line", bom + "id=conta1\nsenha=abc123\n", false, "", ""},
        {"BOM, later id line", bom + "id=x\nsenha=abc123\nid=conta1\n", true, "conta1", "abc123"},
        {"BOM before senha line", bom + "senha=abc123\nid=conta1\n", false, "", ""},
        {"UTF-16LE file", utf16le(u"\uFEFFid=conta1\nsenha=abc123\n"), false, "", ""},
        {"UTF-16LE file without BOM", utf16le(u"id=conta1\nsenha=abc123\n"), false, "", ""},
        {"leading white space before key", "  \tid=conta1\n \xC2\xA0senha=abc123", true, "conta1",
         "abc123"},
        {"space before =", "id =conta1\nsenha=abc123", false, "", ""},
        {"space before = in senha", "id=conta1\nsenha =abc123", false, "", ""},
        {"upper-case key", "ID=conta1\nsenha=abc123", false, "", ""},
        {"upper-case senha", "id=conta1\nSenha=abc123", false, "", ""},
        {"later id wins", "id=velho\nsenha=abc123\nid=novo", true, "novo", "abc123"},
        {"later empty id wins", "id=conta1\nsenha=abc123\nid=", false, "", ""},
        {"later senha wins", "id=c\nsenha=abc123\nsenha=xyz789", true, "c", "xyz789"},
        {"six ascii characters", "id=c\nsenha=a1b2c3", true, "c", "a1b2c3"},
        {"six characters, seven bytes", "id=c\nsenha=abcd\xC3\xA9z", false, "", ""},
        {"six bytes of UTF-8", "id=c\nsenha=\xC3\xA9\xC3\xA9\xC3\xA9", true, "c",
         "\xC3\xA9\xC3\xA9\xC3\xA9"},
        {"five characters", "id=c\nsenha=abcde", false, "", ""},
        {"seven characters", "id=c\nsenha=abcdefg", false, "", ""},
        {"space right after =", "id=c\nsenha= abcde", true, "c", " abcde"},
        {"space after = in id kept", "id= c\nsenha=abcdef", true, " c", "abcdef"},
        {"trailing white space trimmed", "id=c  \nsenha=abcdef \t\r", true, "c", "abcdef"},
        {"trailing NBSP trimmed", "id=c\nsenha=abcdef\xC2\xA0", true, "c", "abcdef"},
        {"ideographic space around", "\xE3\x80\x80id=c\xE3\x80\x80\nsenha=abcdef", true, "c",
         "abcdef"},
        {"inner white space kept", "id=a b\nsenha=ab d\tf", true, "a b", "ab d\tf"},
        {"invalid UTF-8 at end of value kept", "id=c\xFF\nsenha=abcde\x80", true, "c\xFF",
         "abcde\x80"},
        {"invalid byte before key", "\xFFid=c\nsenha=abcdef", false, "", ""},
        {"lone CR does not end a line", "id=c\rsenha=abcdef", false, "", ""},
        {"comments and sections ignored", "[conta]\n# nota\nid=c\n; x\nsenha=abcdef\nfoo=bar", true,
         "c", "abcdef"},
        {"value holding =", "id=a=b\nsenha=ab=cde", true, "a=b", "ab=cde"},
    };
    for (const auto& c : cases) {
        const auto r = parseConfig(c.content);
        // A fatal check, because the lines below dereference the value or the error according to
        // c.valid.
        ASSERT_EQ(r.ok(), c.valid) << c.name;
        // Exactly one of value and error is set, never both or neither.
        ASSERT_NE(r.value.has_value(), r.error.has_value()) << c.name;
        if (c.valid) {
            EXPECT_EQ(r.value->ID, c.id) << c.name;
            EXPECT_EQ(r.value->Senha, c.senha) << c.name;
        } else {
            EXPECT_EQ(r.error->message, kInvalidConfig) << c.name;
        }
    }
}

// The order of the members matters: appdata_ is built first and so saves the real APPDATA before
// SetUp() changes it. Destruction runs the other way round, removing the folder and then restoring
// the variable.
class ConfigFolder : public ::testing::Test {
  protected:
    EnvGuard appdata_{"APPDATA"};
    TempDir dir_;
    std::string folder() const { return dir_ / "Velmora"; }
    std::string file() const { return dir_ / "Velmora/config.ini"; }
    void SetUp() override { vt::setEnv("APPDATA", dir_.path().c_str()); }
};

TEST_F(ConfigFolder, PathFollowsAppData) {
    const std::string p = configPath();
    EXPECT_TRUE(p.ends_with("\\Velmora\\config.ini")) << p;
    EXPECT_EQ(p.find('/'), std::string::npos) << p;
    // Together with the ending checked above, the length shows that the path is APPDATA plus these
    // 19 characters, with nothing added between.
    EXPECT_EQ(p.size(), dir_.path().size() + std::string("\\Velmora\\config.ini").size());

    // An empty and a missing APPDATA give the same relative path, without a leading backslash.
    vt::setEnv("APPDATA", "");
    EXPECT_EQ(configPath(), "Velmora\\config.ini");
    vt::setEnv("APPDATA", nullptr);
    EXPECT_EQ(configPath(), "Velmora\\config.ini");
}

TEST_F(ConfigFolder, LoadReadsTheFileAnewEachTime) {
    // Neither folder nor file exists yet, so the failure must come from opening the file and not
    // from its contents.
    auto missing = loadConfig();
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error->code, 0u) << "the system's error, passed on unchanged";
    EXPECT_NE(missing.error->message, kInvalidConfig);

    (void)prepareConfigFolder();
    vt::writeFile(file(), "id=conta1\r\nsenha=abc123\r\n");
    auto first = loadConfig();
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.value->ID, "conta1");
    EXPECT_EQ(first.value->Senha, "abc123");

    // The senha now has five bytes. Had loadConfig() kept the earlier result, this load would
    // still succeed.
    vt::writeFile(file(), "id=conta1\nsenha=abc12\n");
    auto second = loadConfig();
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error->message, kInvalidConfig);
}

TEST_F(ConfigFolder, MissingFileIsNotFound) {
    (void)prepareConfigFolder();
    // prepareConfigFolder() has just written the template. Removing it leaves the folder in place,
    // so that only the file is missing.
    std::remove(file().c_str());
    auto r = loadConfig();
    ASSERT_FALSE(r.ok());
    // 2 is ERROR_FILE_NOT_FOUND; a missing folder would give ERROR_PATH_NOT_FOUND, which is 3.
    EXPECT_EQ(r.error->code, 2u);
}

// config.ini is read within a bound far above any real file, 64 KiB: a file of exactly
// the bound reads as ever, a larger one is a read error (as a file that cannot be read is),
// and a sparse gigabyte is refused from its size, never read whole.
TEST_F(ConfigFolder, FileLargerThanTheBoundIsAReadError) {
    // Each file starts with this valid account, so a refusal can only come from the size.
    const std::string account = "id=conta1\nsenha=abc123\n";
    const struct {
        const char* name;
        std::uintmax_t size; // the account, then LFs up to this size
        bool sparse;         // the rest a hole, not written
        bool valid;
    } cases[] = {
        {"the bound", velmora::kConfigSizeLimit, false, true},
        {"a byte over", velmora::kConfigSizeLimit + 1, false, false},
        // The bound itself: 64 KiB, whatever the constant says.
        {"64 KiB", 64 * 1024, false, true},
        {"a byte over 64 KiB", 64 * 1024 + 1, false, false},
        {"a sparse gigabyte", std::uintmax_t{1} << 30, true, false},
    };
    (void)prepareConfigFolder();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.sparse) {
            vt::writeFile(file(), account);
            std::filesystem::resize_file(file(), c.size);
        } else {
            // The account has 23 bytes, so the 64 KiB case adds 65,513 line feeds, which are blank
            // lines to the parser.
            vt::writeFile(file(), account + std::string(c.size - account.size(), '\n'));
        }
        // Makes sure that the file on disk has the intended size, on which the expected outcome
        // depends.
        ASSERT_EQ(std::filesystem::file_size(file()), c.size);
        const auto r = loadConfig();
        if (c.valid) {
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(r.value->Senha, "abc123");
        } else {
            ASSERT_FALSE(r.ok());
            // A file over the bound has an error code of its own and must not be reported as an
            // invalid configuration.
            EXPECT_EQ(r.error->code, velmora::fs::kFileTooLarge);
            EXPECT_NE(r.error->message, kInvalidConfig);
        }
    }
    std::filesystem::remove(file());
}

TEST_F(ConfigFolder, PrepareCreatesFolderAndTemplateOnce) {
    const std::string returned = prepareConfigFolder();
    // The returned folder has no trailing separator, so joining it with the file name gives
    // configPath() exactly.
    EXPECT_EQ(returned + "\\config.ini", configPath());
    ASSERT_TRUE(vt::exists(file()));
    EXPECT_EQ(vt::readFileOrFail(file()), kConfigTemplate);
    // Fixes the template's length, so a change to the constant fails here even though the
    // comparison above would follow it.
    EXPECT_EQ(kConfigTemplate.size(), 11u);

    // The user edits the file; a later call must leave it alone.
    vt::writeFile(file(), "id=x\n");
    // The path is returned even when there is nothing left to create.
    EXPECT_EQ(prepareConfigFolder(), returned);
    EXPECT_EQ(vt::readFileOrFail(file()), "id=x\n");
}

TEST_F(ConfigFolder, PrepareLeavesAnyExistingFileByteForByte) {
    // Empty, invalid, non-UTF-8 and valid contents: none of them is a reason to write the template
    // again. The third string needs its length of 4, or it would end at its first NUL after two
    // bytes.
    const std::string contents[] = {"", "id=c\nsenha=abc\n", std::string("\xFF\xFE\0\0", 4),
                                    "id=conta1\nsenha=abc123\n"};
    (void)prepareConfigFolder();
    for (const auto& content : contents) {
        vt::writeFile(file(), content);
        (void)prepareConfigFolder();
        EXPECT_EQ(vt::readFileOrFail(file()), content);
    }
}

// The creation of a new file, as the template takes it, when an entry of that name has
// appeared since the caller looked: it fails, the entry keeps its bytes, and nothing is
// left beside it.
TEST_F(ConfigFolder, NewFileNeverReplacesAnEntryThatAppeared) {
    (void)prepareConfigFolder();
    for (const std::string content : {"", "id=x\n", "id=conta1\nsenha=abc123\n"}) {
        vt::writeFile(file(), content);
        // Calling createNewFile() directly, with the file already there, gives the state in which
        // an entry appeared after the caller's look, without depending on timing.
        EXPECT_FALSE(velmora::fs::createNewFile(file(), kConfigTemplate).ok());
        EXPECT_EQ(vt::readFileOrFail(file()), content);
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder())) {
            names.push_back(entry.path().filename().string());
        }
        // A temporary file left by the failed creation would show up here as a second name.
        EXPECT_EQ(names, std::vector<std::string>{"config.ini"});
    }
}

TEST_F(ConfigFolder, FolderThatCannotBeCreatedStillGivesItsPath) {
    // A file stands where a parent folder should be.
    vt::writeFile(dir_ / "blocked", "not a folder");
    // No folder can be made below a plain file, so the creation must fail at "blocked".
    vt::setEnv("APPDATA", (dir_ / "blocked/deeper").c_str());
    const std::string returned = prepareConfigFolder();
    EXPECT_TRUE(returned.ends_with("blocked\\deeper\\Velmora")) << returned;
    EXPECT_EQ(vt::readFileOrFail(dir_ / "blocked"), "not a folder");
    // The returned path names a folder that does not exist, so loading from it has to fail too.
    EXPECT_FALSE(loadConfig().ok());
}

TEST_F(ConfigFolder, CreatesMissingParents) {
    // None of a, b and c exists, so the whole chain has to be made. The name's forward slashes go
    // into APPDATA as they are, yet the returned path is expected with backslashes.
    vt::setEnv("APPDATA", (dir_ / "a/b/c").c_str());
    const std::string returned = prepareConfigFolder();
    EXPECT_EQ(vt::readFileOrFail(dir_ / "a/b/c/Velmora/config.ini"), kConfigTemplate);
    EXPECT_TRUE(returned.ends_with("a\\b\\c\\Velmora")) << returned;
}

} // namespace
