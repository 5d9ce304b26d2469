#pragma once
// The platform's strings are UTF-16 code units; everything here is UTF-8. Other applications
// may hand over text with unpaired surrogates (a title cut in the middle of an emoji), which
// the platform's own UTF-8 conversion refuses as a whole, so we convert unit by unit and
// replace only the broken ones.

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvora {

// UTF-8 of `count` UTF-16 code units; each unpaired surrogate becomes U+FFFD. NUL units are
// kept: the caller's length, not a terminator, ends the text.
std::string utf8FromUtf16(const std::uint16_t* units, std::size_t count);

}  // namespace kelvora
