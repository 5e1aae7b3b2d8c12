// Windows path joining and normalisation, done on UTF-8 text so that it behaves the
// same in every build.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace velmora::winpath {

// Normalises a path: forward slashes become backslashes, repeated separators
// collapse, "." elements go, and ".." removes the element before it. A drive ("C:")
// or a UNC share ("\\server\share") at the front is kept as it is. An empty result
// is ".".
[[nodiscard]] std::string clean(std::string_view path);

// Joins the non-empty elements with backslashes and cleans the result.
[[nodiscard]] std::string join(std::initializer_list<std::string_view> elements);

// Everything but the last element, cleaned ("." when nothing is left).
[[nodiscard]] std::string dir(std::string_view path);

} // namespace velmora::winpath
