#pragma once
// Unicode text operations on UTF-8 byte strings (utf8proc): canonical equivalence and
// user-perceived characters (extended grapheme clusters). Invalid UTF-8 never crashes
// these; it reads as U+FFFD by the one rule of core/Utf8.h (one per maximal subpart).

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvora {

// Valid UTF-8, with every ill-formed subpart replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view text);

// Canonical composition (NFC) of the text.
std::string nfc(std::string_view text);

// Whether two texts are canonically equivalent (NFC and NFD forms of one title are equal).
bool canonicallyEqual(std::string_view a, std::string_view b);

// Number of extended grapheme clusters (an emoji with modifiers counts as one).
std::size_t graphemeCount(std::string_view text);

// The first `count` grapheme clusters of the text (all of it if it has fewer).
std::string firstGraphemes(std::string_view text, std::size_t count);

}  // namespace kelvora
