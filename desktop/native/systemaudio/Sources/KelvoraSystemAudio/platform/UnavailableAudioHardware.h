#pragma once
// The audio hardware of a platform that has none we can use: every operation fails, so the
// capture reports that there is no output device and the microphone watcher sees no process.

#include "platform/AudioHardware.h"

namespace kelvora {

class UnavailableAudioHardware final : public AudioHardware {
  public:
    OSStatus createProcessTap(const TapDescription&, AudioObjectID* out) override {
        return failID(out);
    }
    OSStatus destroyProcessTap(AudioObjectID) override { return status::badObject; }
    OSStatus createAggregateDevice(const AggregateDescription&, AudioObjectID* out) override {
        return failID(out);
    }
    OSStatus destroyAggregateDevice(AudioObjectID) override { return status::badObject; }
    OSStatus createIOProcIDWithBlock(IOProcID* out, AudioObjectID, std::shared_ptr<Queue>,
                                     IOBlock) override {
        if (out) *out = 0;
        return status::badDevice;
    }
    OSStatus destroyIOProcID(AudioObjectID, IOProcID) override { return status::badDevice; }
    OSStatus deviceStart(AudioObjectID, IOProcID) override { return status::badDevice; }
    OSStatus deviceStop(AudioObjectID, IOProcID) override { return status::badDevice; }
    OSStatus getPropertyDataSize(AudioObjectID, const PropertyAddress&,
                                 std::uint32_t* size) override {
        if (size) *size = 0;
        return status::badObject;
    }
    OSStatus getPropertyData(AudioObjectID, const PropertyAddress&, std::uint32_t*,
                             void*) override {
        return status::badObject;
    }
    OSStatus setPropertyData(AudioObjectID, const PropertyAddress&, std::uint32_t,
                             const void*) override {
        return status::badObject;
    }
    OSStatus addPropertyListenerBlock(AudioObjectID, const PropertyAddress&, std::shared_ptr<Queue>,
                                      ListenerBlock) override {
        return status::badObject;
    }
    OSStatus removePropertyListenerBlock(AudioObjectID, const PropertyAddress&,
                                         std::shared_ptr<Queue>, ListenerBlock) override {
        return status::badObject;
    }
    void releaseString(StringRef) override {}

  private:
    static OSStatus failID(AudioObjectID* out) {
        if (out) *out = 0;
        return status::badObject;
    }
};

}  // namespace kelvora
