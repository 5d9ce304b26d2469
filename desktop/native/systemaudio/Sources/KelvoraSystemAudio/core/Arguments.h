#pragma once
// The helper's argument list as its modes read it. A flag is present when some argument equals
// it; an option's value is the argument right after its first occurrence, whatever it is. The
// values of --expect-title and --max-side are free text (a window title comes from a meeting
// host), so they are never read as a flag or an option themselves: a title cannot change the
// helper's mode or drop part of its output.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora {

class Arguments {
  public:
    // `args` without the program name. Read left to right: an --expect-title or --max-side
    // that is not itself a value takes the next argument as its value.
    explicit Arguments(std::vector<std::string> args);

    // Some argument that is not a free-text value equals `name`.
    bool has(std::string_view name) const;
    // The argument after the first occurrence of `option` (not counting free-text values);
    // nullptr when the option is absent or the last argument.
    const std::string* value(std::string_view option) const;

  private:
    // Index of the first occurrence of `name` that is not a value, or args_.size().
    std::size_t find(std::string_view name) const;

    std::vector<std::string> args_;
    std::vector<bool> isTextValue_;
};

}  // namespace kelvora
