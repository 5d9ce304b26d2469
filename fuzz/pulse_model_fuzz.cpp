// The mirror of the sound server under any sequence of server events and our own requests:
// property answers are well formed whatever is asked of whichever object, IDs keep their
// kind, our taps and aggregates are found until removed, and change notices are taken once.

#include <cstring>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "platform/linux/PulseModel.h"

using namespace kelvora;

namespace {

std::string name(fuzz::Input& in) {
    static const char* names[] = {"speakers", "headset", "", "Speakers", "x.monitor", nullptr};
    const char* n = in.pick(names);
    return n ? std::string(n) : in.text(12);
}

std::uint32_t index(fuzz::Input& in) {
    return in.flag() ? in.below(8) : in.integral<std::uint32_t>();
}

void checkAnswer(FourCC selector, const PulsePropertyValue& v) {
    if (v.list) FUZZ_CHECK(v.bytes.size() % 4 == 0);
    if (selector == sel::streamConfiguration) {
        FUZZ_CHECK(v.bytes.size() >= 4);
        std::uint32_t count = 0;
        std::memcpy(&count, v.bytes.data(), 4);
        FUZZ_CHECK(v.bytes.size() == AudioBufferList::bytesFor(count));
    }
    if (selector == sel::tapFormat || selector == sel::virtualFormat)
        FUZZ_CHECK(v.bytes.size() == sizeof(AudioStreamBasicDescription));
    if (selector == sel::nominalSampleRate) FUZZ_CHECK(v.bytes.size() == sizeof(double));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    PulseModel model;
    std::vector<AudioObjectID> ours;  // taps and aggregates we made, and their streams
    for (int steps = 0; steps < 200 && !in.empty(); ++steps) {
        switch (in.below(14)) {
            case 0:
                model.setConnected(in.flag());
                if (!model.connected()) FUZZ_CHECK(model.defaultSink() == nullptr);
                break;
            case 1:
                model.setDefaultSink(name(in));
                break;
            case 2: {
                PulseSink s;
                s.index = index(in);
                s.name = name(in);
                s.rate = in.flag() ? 48000 : in.integral<std::uint32_t>();
                s.channels = in.flag() ? 2 : in.integral<std::uint32_t>();
                for (int n = static_cast<int>(in.range(0, 70)); n > 0; --n)
                    s.channelMap.push_back(in.integral<std::int8_t>());
                s.monitorSource = name(in);
                model.putSink(s);
                break;
            }
            case 3:
                model.removeSink(index(in));
                break;
            case 4:
                model.putSource({index(in), in.flag()});
                break;
            case 5:
                model.removeSource(index(in));
                break;
            case 6: {
                PulseSourceOutput o;
                o.index = index(in);
                o.source = index(in);
                o.corked = in.flag();
                if (in.flag()) o.processID = in.text(12);
                if (in.flag()) o.applicationID = in.text(12);
                if (in.flag()) o.processBinary = in.text(12);
                model.putSourceOutput(o);
                break;
            }
            case 7:
                model.removeSourceOutput(index(in));
                break;
            case 8: {
                const std::string uuid = name(in);
                const AudioObjectID tap = model.addTap(uuid, index(in));
                if (tap != 0) {
                    FUZZ_CHECK(pulseObjectKind(tap) == PulseObjectKind::tap);
                    FUZZ_CHECK(model.exists(tap) && model.tapByUUID(uuid) == tap);
                    ours.push_back(tap);
                }
                break;
            }
            case 9: {
                PulseModel::Aggregate a;
                a.uid = name(in);
                a.sink = index(in);
                a.tap = in.flag() && !ours.empty()
                            ? ours[in.below(static_cast<std::uint32_t>(ours.size()))]
                            : in.integral<std::uint32_t>();
                a.rate = in.flag() ? 48000 : in.integral<std::uint32_t>();
                a.channels = in.flag() ? 2 : in.integral<std::uint32_t>();
                const AudioObjectID id = model.addAggregate(a);
                if (id != 0) {
                    FUZZ_CHECK(pulseObjectKind(id) == PulseObjectKind::aggregate);
                    const auto* made = model.aggregate(id);
                    FUZZ_CHECK(made != nullptr && made->uid == a.uid);
                    if (made->stream != 0) {
                        FUZZ_CHECK(model.aggregateOfStream(made->stream) == id);
                        ours.push_back(made->stream);
                    }
                    ours.push_back(id);
                }
                break;
            }
            case 10:
                if (!ours.empty()) {
                    const AudioObjectID id =
                        ours[in.below(static_cast<std::uint32_t>(ours.size()))];
                    if (pulseObjectKind(id) == PulseObjectKind::tap && model.removeTap(id))
                        FUZZ_CHECK(!model.exists(id));
                    if (pulseObjectKind(id) == PulseObjectKind::aggregate &&
                        model.removeAggregate(id))
                        FUZZ_CHECK(!model.exists(id) && model.aggregate(id) == nullptr);
                }
                break;
            case 11: {
                const auto kind = static_cast<PulseObjectKind>(in.below(7));
                const std::uint32_t n = in.integral<std::uint32_t>();
                const AudioObjectID id = pulseObjectID(kind, n);
                if (id != 0) {
                    FUZZ_CHECK(pulseObjectKind(id) == kind && pulseObjectIndex(id) == n);
                }
                FUZZ_CHECK((n > PULSE_INDEX_MASK) <= (id == 0));
                break;
            }
            case 12: {
                static const FourCC selectors[] = {sel::defaultOutputDevice,
                                                   sel::deviceUID,
                                                   sel::nominalSampleRate,
                                                   sel::deviceIsAlive,
                                                   sel::tapFormat,
                                                   sel::streams,
                                                   sel::virtualFormat,
                                                   sel::streamConfiguration,
                                                   sel::processObjectList,
                                                   sel::processIsRunningInput,
                                                   sel::processPID,
                                                   sel::processBundleID,
                                                   0};
                static const FourCC scopes[] = {scope::global, scope::input, scope::output, 0};
                AudioObjectID object;
                switch (in.below(3)) {
                    case 0:
                        object = ours.empty()
                                     ? 0
                                     : ours[in.below(static_cast<std::uint32_t>(ours.size()))];
                        break;
                    case 1:
                        object =
                            pulseObjectID(static_cast<PulseObjectKind>(in.below(6)), index(in));
                        break;
                    default:
                        object =
                            in.flag() ? kAudioObjectSystemObject : in.integral<std::uint32_t>();
                }
                FourCC selector = in.pick(selectors);
                if (selector == 0) selector = in.integral<std::uint32_t>();
                FourCC sc = in.pick(scopes);
                if (sc == 0) sc = in.integral<std::uint32_t>();
                PulsePropertyValue v;
                if (model.read(object, PropertyAddress{selector, sc, in.integral<std::uint32_t>()},
                               v) == noErr)
                    checkAnswer(selector, v);
                break;
            }
            default:
                model.takeChanges();
                FUZZ_CHECK(model.takeChanges().empty());
        }
    }
    return 0;
}
