#include "platform/SystemVersion.h"

#include <climits>

namespace kelvora {

std::optional<OsVersion> parseOsVersion(std::string_view text) {
    int parts[3] = {0, 0, 0};
    int count = 0;
    std::size_t i = 0;
    while (true) {
        if (count == 3) return std::nullopt;
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
        long long value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + (text[i] - '0');
            if (value > INT_MAX) return std::nullopt;
            ++i;
        }
        parts[count++] = static_cast<int>(value);
        if (i == text.size()) break;
        if (text[i] != '.') return std::nullopt;
        ++i;
    }
    return OsVersion{parts[0], parts[1], parts[2]};
}

}  // namespace kelvora
