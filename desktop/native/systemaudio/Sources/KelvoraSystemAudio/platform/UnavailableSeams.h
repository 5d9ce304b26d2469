#pragma once
// The screen capture and accessibility of a platform that has none we can use. Like
// UnavailableAudioHardware, they answer as the system does without permission: the window
// modes write "no_permission" and the speaker watcher reports itself untrusted.

#include "platform/Accessibility.h"
#include "platform/ScreenCapture.h"

namespace kelvora {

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
