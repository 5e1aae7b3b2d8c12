// The template written whole or not at all, against a write that the system really
// refuses part-way: the process's file-size limit (RLIMIT_FSIZE) stops a write as a full
// disk or a quota does, and any user may lower it for their own process. Native only.
#include "config.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

namespace vt = velmora::test;

// The names in a folder.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Lowers this process's file-size limit for its scope; a write past it fails with EFBIG
// once SIGXFSZ is ignored.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &before_), 0);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = before_;
        lowered.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit() {
        (void)::setrlimit(RLIMIT_FSIZE, &before_);
        (void)std::signal(SIGXFSZ, previous_);
    }

  private:
    rlimit before_{};
    void (*previous_)(int) = SIG_DFL;
};

TEST(TemplateWrite, WriteStoppedPartWayLeavesNothingAndTheNextStartWritesIt) {
    const vt::EnvGuard appdata("APPDATA");
    const vt::TempDir dir;
    vt::setEnv("APPDATA", dir.path().c_str());
    const std::string folder = dir / "Velmora";
    const std::string file = dir / "Velmora/config.ini";

    for (const rlim_t room : {rlim_t{0}, rlim_t{5}, velmora::kConfigTemplate.size() - 1}) {
        SCOPED_TRACE(room);
        {
            const FileSizeLimit limit(room);
            (void)velmora::prepareConfigFolder();
        }
        EXPECT_FALSE(vt::exists(file));
        EXPECT_TRUE(namesIn(folder).empty()) << namesIn(folder).front();
    }

    // With room again the template is written, whole.
    (void)velmora::prepareConfigFolder();
    EXPECT_EQ(vt::readFileOrFail(file), velmora::kConfigTemplate);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"config.ini"});
}

} // namespace
