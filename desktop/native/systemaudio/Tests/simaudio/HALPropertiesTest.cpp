// The typed property reads: what each answers when the HAL answers, and when it fails.

#include "platform/HALProperties.h"

#include <gtest/gtest.h>

#include "simaudio/SimAudioTestSupport.h"

namespace kelvora::test {
namespace {

// The support rig with a tap and aggregate, and one process object.
struct PropertyRig : Rig {
    PropertyRig() {
        build(false);
        SimProcessObject p;
        p.pid = 7;
        process = hal->addProcessObject(p);
    }
    AudioObjectID process = 0;
};

TEST(HALProperties, ReadWhatTheHALAnswers) {
    PropertyRig r;
    EXPECT_EQ(halprop::scalar<AudioObjectID>(*r.hal, kAudioObjectSystemObject,
                                             {sel::defaultOutputDevice}),
              r.output());
    EXPECT_EQ(halprop::scalar<double>(*r.hal, r.output(), {sel::nominalSampleRate}), 48000.0);
    EXPECT_EQ(halprop::string(*r.hal, r.output(), {sel::deviceUID}), "sim-output");
    EXPECT_EQ(r.hal->live().strings, 0u) << "the reference is released";
    EXPECT_EQ(halprop::objectList(*r.hal, kAudioObjectSystemObject, {sel::processObjectList}),
              std::vector<AudioObjectID>{r.process});
    EXPECT_EQ(halprop::objectCount(*r.hal, r.output(), {sel::streams, scope::output, 0}), 1u);
    EXPECT_EQ(
        halprop::bufferCount(*r.hal, r.output(), {sel::streamConfiguration, scope::output, 0}), 1u);
    EXPECT_EQ(halprop::dataSize(*r.hal, r.output(), {sel::deviceUID}), 8u);

    const auto format = halprop::streamDescription(*r.hal, r.tap, {sel::tapFormat});
    ASSERT_TRUE(format);
    EXPECT_EQ(format->channelsPerFrame, 2u);
    // A null reference is absent; an empty string is not.
    r.hal->updateProcessObject(r.process, [](SimProcessObject& p) { p.bundleID.reset(); });
    EXPECT_EQ(halprop::string(*r.hal, r.process, {sel::processBundleID}), std::nullopt);
    r.hal->updateProcessObject(r.process, [](SimProcessObject& p) { p.bundleID = ""; });
    EXPECT_EQ(halprop::string(*r.hal, r.process, {sel::processBundleID}), "");
    EXPECT_EQ(r.hal->live().strings, 0u);
}

TEST(HALProperties, AFailingCallAnswersAbsentOrNothing) {
    struct Case {
        const char* what;
        HalOp op;
        FourCC selector;
    };
    const Case cases[] = {
        {"size of a list", HalOp::getPropertyDataSize, sel::processObjectList},
        {"data of a list", HalOp::getPropertyData, sel::processObjectList},
        {"size of a buffer list", HalOp::getPropertyDataSize, sel::streamConfiguration},
        {"data of a buffer list", HalOp::getPropertyData, sel::streamConfiguration},
        {"a scalar", HalOp::getPropertyData, sel::nominalSampleRate},
        {"a string", HalOp::getPropertyData, sel::deviceUID},
        {"a stream description", HalOp::getPropertyData, sel::tapFormat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PropertyRig r;
        SimFault f;
        f.op = c.op;
        f.selector = c.selector;
        r.hal->injectFault(f);
        const PropertyAddress slay{sel::streamConfiguration, scope::output, 0};
        if (c.selector == sel::processObjectList) {
            EXPECT_TRUE(
                halprop::objectList(*r.hal, kAudioObjectSystemObject, {c.selector}).empty());
            if (c.op == HalOp::getPropertyDataSize) {
                EXPECT_EQ(halprop::objectCount(*r.hal, kAudioObjectSystemObject, {c.selector}), 0u);
                EXPECT_EQ(halprop::dataSize(*r.hal, kAudioObjectSystemObject, {c.selector}),
                          std::nullopt);
            }
        } else if (c.selector == sel::streamConfiguration) {
            EXPECT_EQ(halprop::bufferCount(*r.hal, r.output(), slay), 0u);
        } else if (c.selector == sel::nominalSampleRate) {
            EXPECT_EQ(halprop::scalar<double>(*r.hal, r.output(), {c.selector}), std::nullopt);
        } else if (c.selector == sel::deviceUID) {
            EXPECT_EQ(halprop::string(*r.hal, r.output(), {c.selector}), std::nullopt);
        } else {
            EXPECT_EQ(halprop::streamDescription(*r.hal, r.tap, {c.selector}), std::nullopt);
        }
        EXPECT_EQ(r.hal->live().strings, 0u);
    }
}

}  // namespace
}  // namespace kelvora::test
