#include "core/Arguments.h"

#include <array>
#include <utility>

namespace kelvora {

namespace {

// The options whose values are free text.
constexpr std::array<std::string_view, 2> kTextOptions{"--expect-title", "--max-side"};

bool takesText(std::string_view arg) {
    for (const auto option : kTextOptions) {
        if (arg == option) return true;
    }
    return false;
}

}  // namespace

Arguments::Arguments(std::vector<std::string> args)
    : args_(std::move(args)), isTextValue_(args_.size(), false) {
    for (std::size_t i = 0; i + 1 < args_.size(); ++i) {
        if (takesText(args_[i])) isTextValue_[++i] = true;
    }
}

std::size_t Arguments::find(std::string_view name) const {
    for (std::size_t i = 0; i < args_.size(); ++i) {
        if (!isTextValue_[i] && args_[i] == name) return i;
    }
    return args_.size();
}

bool Arguments::has(std::string_view name) const {
    return find(name) < args_.size();
}

const std::string* Arguments::value(std::string_view option) const {
    const std::size_t i = find(option);
    return i + 1 < args_.size() ? &args_[i + 1] : nullptr;
}

}  // namespace kelvora
