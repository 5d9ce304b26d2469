#include <gtest/gtest.h>

#include "platform/PropertyList.h"

namespace kelvora {
namespace {

AggregateDescription captureAggregate() {
    AggregateDescription d;
    d.name = "KelvoraSystemAudioAggregate";
    d.uid = "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9";
    d.master = "BuiltInSpeakerDevice";
    d.isPrivate = true;
    d.stacked = false;
    d.tapAutoStart = false;
    d.subdevices = {{"BuiltInSpeakerDevice"}};
    d.taps = {{true, "11111111-2222-4333-8444-555555555555"}};
    return d;
}

TEST(AggregateDictionary, HoldsTheEightEntriesTheDeviceIsMadeFrom) {
    EXPECT_EQ(plistText(aggregateDeviceDictionary(captureAggregate())),
              R"({"name":"KelvoraSystemAudioAggregate",)"
              R"("uid":"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9",)"
              R"("master":"BuiltInSpeakerDevice","private":true,"stacked":false,)"
              R"("tapautostart":false,"subdevices":[{"uid":"BuiltInSpeakerDevice"}],)"
              R"("taps":[{"drift":true,"uid":"11111111-2222-4333-8444-555555555555"}]})");
}

TEST(AggregateDictionary, BooleansAreBooleansAndListsKeepTheirOrder) {
    AggregateDescription d = captureAggregate();
    d.isPrivate = false;
    d.stacked = true;
    d.tapAutoStart = true;
    d.subdevices = {{"A"}, {"B"}};
    d.taps = {{false, "T1"}, {true, "T2"}};
    const PlistValue v = aggregateDeviceDictionary(d);
    ASSERT_EQ(v.kind, PlistValue::Kind::dictionary);
    for (const char* key : {"private", "stacked", "tapautostart"}) {
        ASSERT_NE(v.find(key), nullptr) << key;
        EXPECT_EQ(*v.find(key), PlistValue::makeBoolean(key != std::string("private"))) << key;
    }
    EXPECT_EQ(plistText(*v.find("subdevices")), R"([{"uid":"A"},{"uid":"B"}])");
    EXPECT_EQ(plistText(*v.find("taps")),
              R"([{"drift":false,"uid":"T1"},{"drift":true,"uid":"T2"}])");
    EXPECT_EQ(v.find("missing"), nullptr);
}

TEST(AggregateDictionary, EmptyListsStayLists) {
    AggregateDescription d = captureAggregate();
    d.subdevices.clear();
    d.taps.clear();
    const PlistValue v = aggregateDeviceDictionary(d);
    EXPECT_EQ(*v.find("subdevices"), PlistValue::makeList({}));
    EXPECT_EQ(*v.find("taps"), PlistValue::makeList({}));
}

}  // namespace
}  // namespace kelvora
