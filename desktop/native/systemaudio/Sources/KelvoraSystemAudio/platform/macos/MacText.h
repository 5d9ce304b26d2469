#pragma once
// Platform strings to UTF-8 for the Apple bindings. The characters are read out and converted
// by our own rules (PlatformText.h), because the platform's UTF-8 conversion gives nothing at
// all for a string with a broken surrogate pair.

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PlatformText.h"

namespace kelvora {

inline std::string utf8Of(CFStringRef text) {
    if (text == nullptr) return std::string();
    const CFIndex length = CFStringGetLength(text);
    if (length <= 0) return std::string();
    static_assert(sizeof(UniChar) == sizeof(std::uint16_t));
    if (const UniChar* direct = CFStringGetCharactersPtr(text)) {
        return utf8FromUtf16(reinterpret_cast<const std::uint16_t*>(direct),
                             static_cast<std::size_t>(length));
    }
    std::vector<std::uint16_t> units(static_cast<std::size_t>(length));
    CFStringGetCharacters(text, CFRangeMake(0, length), reinterpret_cast<UniChar*>(units.data()));
    return utf8FromUtf16(units.data(), units.size());
}

// A string made from UTF-8 bytes, owned by the caller (CFRelease); null if the bytes are not
// UTF-8.
inline CFStringRef createString(std::string_view text) {
    return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                   static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}

}  // namespace kelvora

#ifdef __OBJC__
@class NSString;
namespace kelvora {
inline std::string utf8Of(NSString* text) {
    return utf8Of((__bridge CFStringRef)text);
}
}  // namespace kelvora
#endif
