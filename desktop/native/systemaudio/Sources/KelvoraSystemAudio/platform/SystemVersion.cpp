#include "platform/SystemVersion.h"

#include <charconv>

namespace kelvora {

std::optional<OsVersion> parseOsVersion(std::string_view text) {
    int parts[3] = {0, 0, 0};
    std::size_t n = 0;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (n < 3) {
        const auto r = std::from_chars(p, end, parts[n]);
        if (r.ec != std::errc() || r.ptr == p || parts[n] < 0) return std::nullopt;
        ++n;
        p = r.ptr;
        if (p == end) break;
        if (*p != '.') return std::nullopt;
        ++p;
    }
    if (p != end) return std::nullopt;
    return OsVersion{parts[0], parts[1], parts[2]};
}

}  // namespace kelvora
