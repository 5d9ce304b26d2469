#pragma once
// The seams of a platform that has none we can use. Each answers as the system does when
// the service is missing or refused: the capture reports that there is no output device and
// the microphone watcher sees no process; the window modes write "no_permission" and the
// speaker watcher reports itself untrusted.

#include "platform/Accessibility.h"
#include "platform/AudioHardware.h"
#include "platform/ScreenCapture.h"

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

class UnavailableScreenCapture final : public ScreenCapture {
  public:
    void getShareableContent(Completion<ShareableContent> completion) override {
        completion(Outcome<ShareableContent>::failure(kMessage));
    }
    void captureImage(const ContentFilter&, const StreamConfiguration&,
                      Completion<CapturedImage> completion) override {
        completion(Outcome<CapturedImage>::failure(kMessage));
    }

  private:
    static constexpr const char* kMessage = "Screen capture is not available on this system.";
};

class UnavailableAccessibility final : public Accessibility {
  public:
    bool isProcessTrusted() override { return false; }
    std::vector<RunningApplication> runningApplications() override { return {}; }
    Element createApplication(std::int32_t) override { return {}; }
    AXResult setMessagingTimeout(const Element&, float) override { return axerr::apiDisabled; }
    AXCopy copyAttributeValue(const Element&, std::string_view) override {
        return {axerr::apiDisabled, std::nullopt};
    }
    AXCopy copyMultipleAttributeValues(const Element&, const std::vector<std::string>&) override {
        return {axerr::apiDisabled, std::nullopt};
    }
    AXResult setAttributeValue(const Element&, std::string_view, const AXValue&) override {
        return axerr::apiDisabled;
    }

  protected:
    void release(ElementHandle) noexcept override {}
};

}  // namespace kelvora
