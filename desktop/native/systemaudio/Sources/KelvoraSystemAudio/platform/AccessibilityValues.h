#pragma once
// Turns an attribute value as the platform holds it into an AXValue. The platform binding
// only says what kind a value is and reads it; which kinds count, how far lists may nest and
// who owns the elements in them is decided here, the same on every platform.
//
// A Reader offers, for its value reference type Ref (null allowed):
//   PlatformValueKind kindOf(Ref)     std::string text(Ref)       bool boolean(Ref)
//   double number(Ref)                std::size_t count(Ref)      Ref item(Ref, std::size_t)
//   Element element(Ref)              an owned element: the reader takes its own reference

#include <cstddef>
#include <utility>
#include <vector>

#include "platform/Accessibility.h"

namespace kelvora {

enum class PlatformValueKind { string, boolean, number, array, element, other };

// Lists nested deeper than this count as values of no usable kind. No attribute we read
// nests lists at all; the bound keeps another application's answer from exhausting our stack.
inline constexpr int MAX_VALUE_NESTING = 8;

template <class Reader, class Ref>
AXValue takeValue(Reader& reader, Ref ref, int depth = 0) {
    switch (reader.kindOf(ref)) {
        case PlatformValueKind::string:
            return AXValue::makeText(reader.text(ref));
        case PlatformValueKind::boolean:
            return AXValue::makeBoolean(reader.boolean(ref));
        case PlatformValueKind::number:
            return AXValue::makeNumber(reader.number(ref));
        case PlatformValueKind::element: {
            Element e = reader.element(ref);
            if (!e) return AXValue{};
            return AXValue::makeElement(std::move(e));
        }
        case PlatformValueKind::array: {
            if (depth >= MAX_VALUE_NESTING) return AXValue{};
            const std::size_t n = reader.count(ref);
            std::vector<AXValue> items;
            items.reserve(n);
            for (std::size_t i = 0; i < n; ++i)
                items.push_back(takeValue(reader, reader.item(ref, i), depth + 1));
            return AXValue::makeList(std::move(items));
        }
        case PlatformValueKind::other:
            break;
    }
    return AXValue{};
}

// What a read hands back: an absent value for a null answer, else the value by kind.
template <class Reader, class Ref>
AXCopy copyResult(Reader& reader, AXResult result, Ref ref) {
    AXCopy out;
    out.result = result;
    if (result == axerr::success && ref != nullptr) out.value = takeValue(reader, ref);
    return out;
}

}  // namespace kelvora
