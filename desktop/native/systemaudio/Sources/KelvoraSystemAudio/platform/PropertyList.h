#pragma once
// Property-list values (text, booleans, lists, dictionaries with text keys) as plain data, and
// the dictionaries the audio hardware is given. The macOS binding turns a value into the
// platform's dictionary one to one, so every key and value is decided and tested here.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/AudioHardware.h"

namespace kelvora {

struct PlistValue {
    enum class Kind { text, boolean, list, dictionary };
    Kind kind = Kind::text;
    std::string text;
    bool boolean = false;
    std::vector<PlistValue> items;                            // list
    std::vector<std::pair<std::string, PlistValue>> entries;  // dictionary, in order

    static PlistValue makeText(std::string t);
    static PlistValue makeBoolean(bool b);
    static PlistValue makeList(std::vector<PlistValue> items);
    static PlistValue makeDictionary(std::vector<std::pair<std::string, PlistValue>> entries);

    // The entry under `key` of a dictionary, or null.
    const PlistValue* find(const std::string& key) const;
    bool operator==(const PlistValue&) const = default;
};

// The keys of the aggregate device's description dictionary, the platform's own (the Apple
// build checks each against the system's name for it).
namespace aggkey {
inline constexpr std::string_view name = "name";
inline constexpr std::string_view uid = "uid";
inline constexpr std::string_view mainSubDevice = "master";
inline constexpr std::string_view isPrivate = "private";
inline constexpr std::string_view isStacked = "stacked";
inline constexpr std::string_view tapAutoStart = "tapautostart";
inline constexpr std::string_view subDeviceList = "subdevices";
inline constexpr std::string_view tapList = "taps";
// Inside a sub-device's and a tap's dictionary.
inline constexpr std::string_view subDeviceUID = "uid";
inline constexpr std::string_view subTapUID = "uid";
inline constexpr std::string_view subTapDriftCompensation = "drift";
}  // namespace aggkey

// The aggregate device's description dictionary: "name", "uid", "master", "private",
// "stacked", "tapautostart", "subdevices" (dictionaries with "uid") and "taps" (dictionaries
// with "drift" and "uid").
PlistValue aggregateDeviceDictionary(const AggregateDescription& description);

// JSON text of a value, for messages and tests.
std::string plistText(const PlistValue& value);

}  // namespace kelvora
