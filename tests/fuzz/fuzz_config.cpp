// The configuration parser: never crashes, and whatever it accepts satisfies the
// invariants of a Config and matches a plain line-by-line reading of the same bytes.
#include "config.h"
#include "reference_utf8.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view s(reinterpret_cast<const char*>(data), size);
    const auto r = velmora::parseConfig(s);
    if (r.value.has_value() == r.error.has_value()) {
        std::abort();
    }

    std::string id;
    std::string senha;
    std::size_t start = 0;
    for (;;) {
        const std::size_t lf = s.find('\n', start);
        const std::string_view line =
            reference::trim(s.substr(start, lf == std::string_view::npos ? s.npos : lf - start));
        if (line.substr(0, 3) == "id=") {
            id = line.substr(3);
        } else if (line.substr(0, 6) == "senha=") {
            senha = line.substr(6);
        }
        if (lf == std::string_view::npos) {
            break;
        }
        start = lf + 1;
    }
    const bool valid = !id.empty() && senha.size() == 6;
    if (valid != r.ok()) {
        std::abort();
    }
    if (valid && (r.value->ID != id || r.value->Senha != senha)) {
        std::abort();
    }
    if (!valid && r.error->message != velmora::kInvalidConfig) {
        std::abort();
    }
    return 0;
}
