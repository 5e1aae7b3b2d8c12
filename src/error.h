// Errors as values: a failing operation hands back what went wrong instead of throwing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace velmora {

// A failure. `code` is the operating system's status code, passed on unchanged
// (0 when the failure is the program's own judgement, such as an invalid file).
struct Error {
    std::uint32_t code = 0;
    std::string message;
};

// The outcome of an operation that hands back nothing but whether it worked, read as
// `if (!status.ok())`; the error is there only then.
class [[nodiscard]] Status {
  public:
    Status() noexcept = default; // success
    Status(Error e)
        : error_(std::move(e)) {} // NOLINT(google-explicit-constructor): `return error;`

    [[nodiscard]] static Status success() noexcept { return {}; }

    [[nodiscard]] bool ok() const noexcept { return !error_.has_value(); }
    // What went wrong; only for a status that is not ok().
    [[nodiscard]] const Error& error() const noexcept { return *error_; }

  private:
    std::optional<Error> error_;
};

// Either a value or an error, never both.
template <class T>
struct Result {
    std::optional<T> value;
    std::optional<Error> error;

    static Result success(T v) { return Result{std::move(v), std::nullopt}; }
    static Result failure(Error e) { return Result{std::nullopt, std::move(e)}; }

    [[nodiscard]] bool ok() const noexcept { return value.has_value(); }
};

} // namespace velmora
