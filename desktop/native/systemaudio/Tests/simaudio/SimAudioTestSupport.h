#pragma once
// Small helpers for the simulated HAL's tests: a tap and aggregate built as the capture
// builds them, typed property reads, and a recorder for I/O callbacks.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/SimAudioHardware.h"
#include "platform/sim/VirtualDispatch.h"

namespace kelvora::test {

inline constexpr Nanos kMs = NANOS_PER_MILLI;

template <class T>
T readProperty(AudioHardware& hal, AudioObjectID object, FourCC selector,
               FourCC scope = scope::global, OSStatus* status = nullptr) {
    T value{};
    std::uint32_t size = sizeof value;
    const OSStatus st = hal.getPropertyData(object, {selector, scope, 0}, &size, &value);
    if (status) *status = st;
    return value;
}

inline std::vector<AudioObjectID> readIDs(AudioHardware& hal, AudioObjectID object, FourCC selector,
                                          FourCC scope = scope::global) {
    std::uint32_t size = 0;
    if (hal.getPropertyDataSize(object, {selector, scope, 0}, &size) != noErr) return {};
    std::vector<AudioObjectID> ids(size / 4);
    size = static_cast<std::uint32_t>(ids.size() * 4);
    if (hal.getPropertyData(object, {selector, scope, 0}, &size, ids.data()) != noErr) return {};
    ids.resize(size / 4);
    return ids;
}

// (channels, byte size) of each buffer of a 'slay' answer.
inline std::vector<std::pair<std::uint32_t, std::uint32_t>> readStreamConfiguration(
    AudioHardware& hal, AudioObjectID device, FourCC scope) {
    std::uint32_t size = 0;
    EXPECT_EQ(hal.getPropertyDataSize(device, {sel::streamConfiguration, scope, 0}, &size), noErr);
    std::vector<std::max_align_t> bytes(size / sizeof(std::max_align_t) + 1);
    EXPECT_EQ(
        hal.getPropertyData(device, {sel::streamConfiguration, scope, 0}, &size, bytes.data()),
        noErr);
    const auto* list = reinterpret_cast<const AudioBufferList*>(bytes.data());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (std::uint32_t i = 0; i < list->numberBuffers; ++i)
        out.emplace_back(list->buffers[i].numberChannels, list->buffers[i].dataByteSize);
    return out;
}

inline std::string readString(AudioHardware& hal, AudioObjectID object, FourCC selector,
                              OSStatus* status = nullptr) {
    StringRef ref = nullptr;
    std::uint32_t size = sizeof ref;
    const OSStatus st = hal.getPropertyData(object, {selector, scope::global, 0}, &size, &ref);
    if (status) *status = st;
    if (st != noErr || ref == nullptr) return "<none>";
    std::string text = ref->text;
    hal.releaseString(ref);
    return text;
}

// One I/O callback as the block saw it.
struct Callback {
    Nanos now = 0;
    double sampleTime = 0;
    bool onQueue = false;
    std::vector<AudioBuffer> buffers;              // as delivered (pointers valid only during)
    std::vector<std::vector<unsigned char>> data;  // copies of the bytes
};

struct Recorder {
    std::vector<Callback> calls;
    std::shared_ptr<Queue> queue;

    IOBlock block() {
        return [this](Nanos now, const AudioBufferList* in, const AudioTimeStamp* t,
                      AudioBufferList*, const AudioTimeStamp*) {
            Callback c;
            c.now = now;
            c.sampleTime = t->sampleTime;
            c.onQueue = queue && queue->isCurrent();
            for (std::uint32_t i = 0; i < in->numberBuffers; ++i) {
                const AudioBuffer& b = in->buffers[i];
                c.buffers.push_back(b);
                const auto* p = static_cast<const unsigned char*>(b.data);
                c.data.emplace_back(p, p ? p + b.dataByteSize : p);
            }
            calls.push_back(std::move(c));
        };
    }
};

// A simulated HAL on virtual time, with the graph the capture builds.
struct Rig {
    std::shared_ptr<VirtualDispatch> dispatch = VirtualDispatch::make();
    std::shared_ptr<Queue> io = dispatch->makeQueue("io", QualityOfService::userInteractive);
    std::shared_ptr<Queue> control = dispatch->makeQueue("control", QualityOfService::unspecified);
    std::shared_ptr<SimAudioHardware> hal;
    AudioObjectID tap = 0;
    AudioObjectID aggregate = 0;
    IOProcID proc = 0;
    Recorder recorder;
    int uuidCounter = 0;

    explicit Rig(SimAudioConfig config = {})
        : hal(std::make_shared<SimAudioHardware>(dispatch, std::move(config))) {
        recorder.queue = io;
    }

    AudioObjectID output() {
        return readProperty<AudioObjectID>(*hal, 1, sel::defaultOutputDevice);
    }

    TapDescription tapDescription() {
        TapDescription t;
        t.uuid = "6f1c0d2e-0000-4000-8000-00000000000" + std::to_string(++uuidCounter);
        t.name = "tap";
        t.isPrivate = true;
        return t;
    }

    AggregateDescription aggregateDescription(const std::string& tapUUID,
                                              const std::string& outputUID) {
        AggregateDescription a;
        a.name = "aggregate";
        a.uid = "AGG-" + tapUUID;
        a.master = outputUID;
        a.isPrivate = true;
        a.subdevices = {{outputUID}};
        a.taps = {{true, tapUUID}};
        return a;
    }

    // Tap, aggregate around the default output, and a started I/O proc on `io`.
    void build(bool start = true) {
        const TapDescription t = tapDescription();
        ASSERT_EQ(hal->createProcessTap(t, &tap), noErr);
        const std::string uid = readString(*hal, output(), sel::deviceUID);
        ASSERT_EQ(hal->createAggregateDevice(aggregateDescription(t.uuid, uid), &aggregate), noErr);
        ASSERT_EQ(hal->createIOProcIDWithBlock(&proc, aggregate, io, recorder.block()), noErr);
        if (start) {
            ASSERT_EQ(hal->deviceStart(aggregate, proc), noErr);
        }
    }

    void teardown() {
        EXPECT_EQ(hal->deviceStop(aggregate, proc), noErr);
        EXPECT_EQ(hal->destroyIOProcID(aggregate, proc), noErr);
        EXPECT_EQ(hal->destroyAggregateDevice(aggregate), noErr);
        EXPECT_EQ(hal->destroyProcessTap(tap), noErr);
    }
};

inline float sampleF32(const std::vector<unsigned char>& bytes, std::size_t index) {
    float f;
    std::memcpy(&f, bytes.data() + index * 4, 4);
    return f;
}

}  // namespace kelvora::test
