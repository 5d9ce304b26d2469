#pragma once
// Window titles as X11 stores them, read by the property's type: STRING is Latin-1,
// UTF8_STRING is UTF-8 already, COMPOUND_TEXT is ISO 2022 (the legacy form of clients that
// predate UTF-8) and is decoded here with the C library's converters, so no X library beyond
// xcb is needed. A text property may hold a list separated by NUL bytes; a title is its first
// entry.
//
// COMPOUND_TEXT: ASCII and the Latin-1 right half at the start; the ISO 8859 sets, JIS X 0201,
// JIS X 0208, GB 2312 and KS C 5601 as designated by their escape sequences; UTF-8 segments
// (ESC % G ... ESC % @) and extended segments named after a converter the C library knows.
// Direction marks are dropped; bytes of a set that cannot be converted become U+FFFD.

#include <optional>
#include <string>
#include <string_view>

namespace kelvora {

enum class X11TextType { string, utf8String, compoundText, other };

// The property's first entry as UTF-8; nothing for a type that is not text.
std::optional<std::string> decodeX11Text(X11TextType type, std::string_view bytes);

std::string latin1ToUtf8(std::string_view latin1);
std::string compoundTextToUtf8(std::string_view text);

}  // namespace kelvora
