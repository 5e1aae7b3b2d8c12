// Test helpers: a throw-away folder, and the process environment.
#pragma once

#include <string>
#include <string_view>

namespace velmora::test {

// A fresh, empty folder that is removed with everything in it at the end of the scope.
// Its path uses the platform's separators.
class TempDir {
  public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    [[nodiscard]] const std::string& path() const noexcept { return path_; }
    // path() joined with a relative name.
    [[nodiscard]] std::string operator/(std::string_view name) const;

  private:
    std::string path_;
};

// Writes a file with exactly these bytes (parents must exist).
void writeFile(const std::string& path, std::string_view bytes);
// The file's bytes; an empty optional-like marker is not needed: a missing file fails
// the calling test.
[[nodiscard]] std::string readFileOrFail(const std::string& path);
[[nodiscard]] bool exists(const std::string& path);

// Sets (or with nullptr, removes) a variable in this process's own environment: the
// one that GetEnvironmentVariableW and getenv read.
void setEnv(const char* name, const char* value);

// Restores a variable to what it was when the guard was made.
class EnvGuard {
  public:
    explicit EnvGuard(const char* name);
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    ~EnvGuard();

  private:
    std::string name_;
    bool had_;
    std::string value_;
};

} // namespace velmora::test
