// Input-using processes: the process objects, the input filter, the parent chain, the
// sort and the JSON of each user.

#include <gtest/gtest.h>

#include "mic/MicUsers.h"
#include "mic/MicWatcher.h"
#include "platform/sim/SimAudioHardware.h"
#include "platform/sim/SimProcesses.h"
#include "platform/sim/VirtualDispatch.h"

namespace kelvora {
namespace {

SimProcessObject proc(std::optional<std::int32_t> pid, std::optional<std::string> bundle = {}) {
    SimProcessObject p;
    if (pid) {
        p.pid = *pid;
    } else {
        p.pidStatus = status::badObject;
    }
    p.bundleID = std::move(bundle);
    return p;
}

SimFault sizeAnswer(std::uint32_t size) {
    SimFault f;
    f.op = HalOp::getPropertyDataSize;
    f.selector = sel::processObjectList;
    f.size = size;
    return f;
}

TEST(MicUsers, ListsInputUsersSortedWithChainsAndBundles) {
    struct Case {
        const char* name;
        std::vector<SimProcessObject> objects;
        std::vector<std::pair<std::int32_t, std::int32_t>> parents;  // pid, parent
        std::vector<SimFault> faults;
        std::string users;  // the "users" JSON
    };
    SimProcessObject notRunning = proc(10, "a");
    notRunning.runningInput = false;
    SimProcessObject unreadableFlag = proc(11, "b");
    unreadableFlag.runningInputStatus = status::unknownProperty;
    SimProcessObject bundleFails = proc(5, "x");
    bundleFails.bundleIDStatus = status::unspecified;
    std::vector<std::pair<std::int32_t, std::int32_t>> deep;
    for (std::int32_t p = 1000; p < 1070; ++p)
        deep.emplace_back(p, p + 1);
    deep.emplace_back(1070, 1);
    std::string deepChain;
    for (std::int32_t p = 1001; p <= 1064; ++p)
        deepChain += (deepChain.empty() ? "" : ",") + std::to_string(p);
    SimFault listFails;
    listFails.op = HalOp::getPropertyData;
    listFails.selector = sel::processObjectList;
    SimFault sizeFails;
    sizeFails.op = HalOp::getPropertyDataSize;
    sizeFails.selector = sel::processObjectList;

    const std::vector<Case> cases = {
        {"nobody", {}, {}, {}, "[]"},
        {"not running input, or the flag unreadable", {notRunning, unreadableFlag}, {}, {}, "[]"},
        {"a failed PID query is listed first",
         {proc(812, "us.zoom.xos"), proc(std::nullopt)},
         {{812, 640}, {640, 1}},
         {},
         R"([{"pid":null,"ancestors":[]},{"pid":812,"ancestors":[640,1],"bundleId":"us.zoom.xos"}])"},
        {"absent PIDs and equal PIDs keep the platform's order",
         {proc(500, "a"), proc(0, "b"), proc(-7, "c"), proc(std::nullopt, "d"), proc(100, "e"),
          proc(100, "f")},
         {},
         {},
         R"([{"pid":null,"ancestors":[],"bundleId":"b"},{"pid":null,"ancestors":[],"bundleId":"c"},)"
         R"({"pid":null,"ancestors":[],"bundleId":"d"},{"pid":100,"ancestors":[],"bundleId":"e"},)"
         R"({"pid":100,"ancestors":[],"bundleId":"f"},{"pid":500,"ancestors":[],"bundleId":"a"}])"},
        {"started by launchd",
         {proc(812)},
         {{812, 1}, {1, 0}},
         {},
         R"([{"pid":812,"ancestors":[1]}])"},
        {"a chain deeper than 64 is cut",
         {proc(1000)},
         deep,
         {},
         R"([{"pid":1000,"ancestors":[)" + deepChain + "]}]"},
        {"a loop, a self-parent, a parent 0 and a vanished parent end the chain",
         {proc(10), proc(20), proc(30), proc(40)},
         {{10, 11}, {11, 12}, {12, 11}, {20, 21}, {21, 21}, {30, 31}, {31, 0}, {40, 41}},
         {},
         R"([{"pid":10,"ancestors":[11,12]},{"pid":20,"ancestors":[21]},)"
         R"({"pid":30,"ancestors":[31]},{"pid":40,"ancestors":[41]}])"},
        {"a loop back to the process itself stops before it",
         {proc(50)},
         {{50, 51}, {51, 52}, {52, 50}},
         {},
         R"([{"pid":50,"ancestors":[51,52]}])"},
        {"the process names itself as parent",
         {proc(9)},
         {{9, 9}},
         {},
         R"([{"pid":9,"ancestors":[]}])"},
        {"an empty, null or unreadable bundle drops the member",
         {proc(3, ""), proc(4), bundleFails},
         {},
         {},
         R"([{"pid":3,"ancestors":[]},{"pid":4,"ancestors":[]},{"pid":5,"ancestors":[]}])"},
        {"a bundle with a quote, backslash, control character and invalid UTF-8",
         {proc(7,
               "a\"b\\c\x01\n\xff"
               "d")},
         {},
         {},
         "[{\"pid\":7,\"ancestors\":[],\"bundleId\":\"a\\\"b\\\\c\\u0001\\n\xEF\xBF\xBD"
         "d\"}]"},
        {"a byte size that is not a multiple of 4 keeps the whole elements",
         {proc(1, "a"), proc(2, "b"), proc(3, "c")},
         {},
         {sizeAnswer(10)},
         R"([{"pid":1,"ancestors":[],"bundleId":"a"},{"pid":2,"ancestors":[],"bundleId":"b"}])"},
        {"a byte size under 4", {proc(1, "a")}, {}, {sizeAnswer(3)}, "[]"},
        {"the list cannot be read", {proc(1, "a")}, {}, {listFails}, "[]"},
        {"the list cannot be sized", {proc(1, "a")}, {}, {sizeFails}, "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimAudioConfig cfg;
        cfg.processes = c.objects;
        cfg.faults = c.faults;
        SimAudioHardware hal(VirtualDispatch::make(), cfg);
        SimProcesses processes;
        for (const auto& [pid, parent] : c.parents)
            processes.setParent(pid, parent);
        EXPECT_EQ(micUsersJson(micUsers(hal, processes)), c.users);
        EXPECT_EQ(hal.live().strings, 0u);  // every bundle string was released
    }
}

TEST(MicUsers, ProcessObjectsAndInputFlagReadTheHal) {
    SimAudioConfig cfg;
    SimProcessObject off = proc(1);
    off.runningInput = false;
    cfg.processes = {proc(1), off};
    SimAudioHardware hal(VirtualDispatch::make(), cfg);
    const auto ids = processObjects(hal);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_TRUE(isRunningInput(hal, ids[0]));
    EXPECT_FALSE(isRunningInput(hal, ids[1]));
    EXPECT_FALSE(isRunningInput(hal, 4242));  // no such object
}

TEST(MicUsers, EqualityTakesEveryField) {
    const MicUser base{812, {640, 1}, "us.zoom.xos"};
    struct Case {
        MicUser other;
        bool equal;
    };
    const std::vector<Case> cases = {
        {{812, {640, 1}, "us.zoom.xos"}, true},  {{std::nullopt, {640, 1}, "us.zoom.xos"}, false},
        {{813, {640, 1}, "us.zoom.xos"}, false}, {{812, {1, 640}, "us.zoom.xos"}, false},
        {{812, {640}, "us.zoom.xos"}, false},    {{812, {640, 1}, std::nullopt}, false},
        {{812, {640, 1}, "us.zoom.XOS"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base == c.other, c.equal) << c.other.json();
    EXPECT_EQ((MicUser{std::nullopt, {}, std::nullopt}), (MicUser{std::nullopt, {}, std::nullopt}));
    EXPECT_EQ((MicUser{std::nullopt, {}, std::nullopt}).json(), R"({"pid":null,"ancestors":[]})");
    EXPECT_EQ(base.json(), R"({"pid":812,"ancestors":[640,1],"bundleId":"us.zoom.xos"})");
}

}  // namespace
}  // namespace kelvora
