#include "platform/PropertyList.h"

#include <nlohmann/json.hpp>

namespace kelvora {

PlistValue PlistValue::makeText(std::string t) {
    PlistValue v;
    v.kind = Kind::text;
    v.text = std::move(t);
    return v;
}

PlistValue PlistValue::makeBoolean(bool b) {
    PlistValue v;
    v.kind = Kind::boolean;
    v.boolean = b;
    return v;
}

PlistValue PlistValue::makeList(std::vector<PlistValue> items) {
    PlistValue v;
    v.kind = Kind::list;
    v.items = std::move(items);
    return v;
}

PlistValue PlistValue::makeDictionary(std::vector<std::pair<std::string, PlistValue>> entries) {
    PlistValue v;
    v.kind = Kind::dictionary;
    v.entries = std::move(entries);
    return v;
}

const PlistValue* PlistValue::find(const std::string& key) const {
    for (const auto& [k, v] : entries) {
        if (k == key) return &v;
    }
    return nullptr;
}

PlistValue aggregateDeviceDictionary(const AggregateDescription& d) {
    using K = std::string;
    std::vector<PlistValue> subdevices;
    for (const auto& s : d.subdevices) {
        subdevices.push_back(
            PlistValue::makeDictionary({{K(aggkey::subDeviceUID), PlistValue::makeText(s.uid)}}));
    }
    std::vector<PlistValue> taps;
    for (const auto& t : d.taps) {
        taps.push_back(PlistValue::makeDictionary(
            {{K(aggkey::subTapDriftCompensation), PlistValue::makeBoolean(t.drift)},
             {K(aggkey::subTapUID), PlistValue::makeText(t.uid)}}));
    }
    return PlistValue::makeDictionary({
        {K(aggkey::name), PlistValue::makeText(d.name)},
        {K(aggkey::uid), PlistValue::makeText(d.uid)},
        {K(aggkey::mainSubDevice), PlistValue::makeText(d.master)},
        {K(aggkey::isPrivate), PlistValue::makeBoolean(d.isPrivate)},
        {K(aggkey::isStacked), PlistValue::makeBoolean(d.stacked)},
        {K(aggkey::tapAutoStart), PlistValue::makeBoolean(d.tapAutoStart)},
        {K(aggkey::subDeviceList), PlistValue::makeList(std::move(subdevices))},
        {K(aggkey::tapList), PlistValue::makeList(std::move(taps))},
    });
}

namespace {

nlohmann::ordered_json toJson(const PlistValue& v) {
    switch (v.kind) {
        case PlistValue::Kind::text:
            return v.text;
        case PlistValue::Kind::boolean:
            return v.boolean;
        case PlistValue::Kind::list: {
            auto a = nlohmann::ordered_json::array();
            for (const auto& item : v.items)
                a.push_back(toJson(item));
            return a;
        }
        case PlistValue::Kind::dictionary: {
            auto o = nlohmann::ordered_json::object();
            for (const auto& [k, item] : v.entries)
                o[k] = toJson(item);
            return o;
        }
    }
    return nullptr;
}

}  // namespace

std::string plistText(const PlistValue& value) {
    // Replace invalid UTF-8 rather than throw: the text is for reading.
    return toJson(value).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace kelvora
