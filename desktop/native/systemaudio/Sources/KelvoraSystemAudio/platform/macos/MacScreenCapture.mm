// The screen-capture seam on ScreenCaptureKit. Both requests answer on the framework's own
// threads, or on a pool thread when we refuse a request ourselves, never on the caller's.
// A screenshot's filter has to be made from the framework's window object, and the seam hands
// back only the window's values, so the objects of the latest listing are kept by window ID.

#include <CoreGraphics/CoreGraphics.h>
#include <Foundation/Foundation.h>
#include <ScreenCaptureKit/ScreenCaptureKit.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/PixelFormat.h"
#include "platform/ScreenCapture.h"
#include "platform/macos/MacSeams.h"
#include "platform/macos/MacText.h"

namespace kelvora {
namespace {

// The framework's windows of the latest listing; shared with completion handlers that may
// outlive the seam.
struct ListedWindows {
    std::mutex lock;
    std::unordered_map<std::uint32_t, SCWindow*> byID;
};

std::string messageOf(NSError* error, const char* fallback) {
    std::string message = error != nil ? utf8Of(error.localizedDescription) : std::string();
    return message.empty() ? std::string(fallback) : message;
}

ShareableWindow windowValues(SCWindow* window) {
    ShareableWindow out;
    out.windowID = window.windowID;
    if (NSString* title = window.title) out.title = utf8Of(title);
    const CGRect frame = window.frame;
    out.frame = WindowFrame{frame.origin.x, frame.origin.y, frame.size.width, frame.size.height};
    out.isOnScreen = window.isOnScreen;
    if (SCRunningApplication* app = window.owningApplication) {
        out.owningApplication = OwningApplication{utf8Of(app.bundleIdentifier)};
    }
    return out;
}

// The image's pixels drawn into a premultiplied RGBA bitmap of its own size, then taken to
// straight alpha.
Outcome<CapturedImage> readPixels(CGImageRef image) {
    const std::size_t width = CGImageGetWidth(image);
    const std::size_t height = CGImageGetHeight(image);
    if (width == 0 || height == 0) {
        return Outcome<CapturedImage>::success(CapturedImage{width, height, {}});
    }
    const auto bytes = rgbaByteCount(width, height);
    if (!bytes) return Outcome<CapturedImage>::failure("The screenshot is too large.");

    CapturedImage out{width, height, std::vector<std::uint8_t>(*bytes)};
    CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    if (space == nullptr) return Outcome<CapturedImage>::failure("No sRGB colour space.");
    // R, G, B, A in memory order, whatever the host's byte order.
    const std::uint32_t layout = static_cast<std::uint32_t>(kCGImageAlphaPremultipliedLast) |
                                 static_cast<std::uint32_t>(kCGBitmapByteOrder32Big);
    CGContextRef context =
        CGBitmapContextCreate(out.rgba.data(), width, height, 8, width * 4, space, layout);
    CGColorSpaceRelease(space);
    if (context == nullptr) {
        return Outcome<CapturedImage>::failure("The screenshot could not be read back.");
    }
    CGContextDrawImage(context,
                       CGRectMake(0, 0, static_cast<CGFloat>(width), static_cast<CGFloat>(height)),
                       image);
    CGContextRelease(context);
    unpremultiplyRgba(out.rgba.data(), width * height);
    return Outcome<CapturedImage>::success(std::move(out));
}

class MacScreenCapture final : public ScreenCapture {
  public:
    // Made on the main thread as the helper starts. A window's filter asks the window server
    // which display the window is on, and in a process that never connected to it (a
    // command-line program, with no application object) that request aborts the process. Any
    // display query makes the connection, and the main thread is where AppKit's own
    // applications make it.
    explicit MacScreenCapture(std::shared_ptr<Dispatch> dispatch)
        : dispatch_(std::move(dispatch)), listed_(std::make_shared<ListedWindows>()) {
        (void)CGMainDisplayID();
    }

    void getShareableContent(Completion<ShareableContent> completion) override {
        @autoreleasepool {
            std::shared_ptr<ListedWindows> listed = listed_;
            [SCShareableContent
                getShareableContentExcludingDesktopWindows:YES
                                       onScreenWindowsOnly:YES
                                         completionHandler:^(SCShareableContent* content,
                                                             NSError* error) {
                                           @autoreleasepool {
                                               completion(answerListing(*listed, content, error));
                                           }
                                         }];
        }
    }

    void captureImage(const ContentFilter& filter, const StreamConfiguration& config,
                      Completion<CapturedImage> completion) override {
        @autoreleasepool {
            SCWindow* window = nil;
            {
                std::lock_guard<std::mutex> guard(listed_->lock);
                auto it = listed_->byID.find(filter.window.windowID);
                if (it != listed_->byID.end()) window = it->second;
            }
            if (window == nil) {
                refuse(std::move(completion), "The window is no longer available.");
                return;
            }
            if (config.width == 0 || config.height == 0) {
                refuse(std::move(completion), "The requested size is empty.");
                return;
            }
            SCContentFilter* content =
                [[SCContentFilter alloc] initWithDesktopIndependentWindow:window];
            SCStreamConfiguration* stream = [[SCStreamConfiguration alloc] init];
            stream.width = config.width;
            stream.height = config.height;
            stream.showsCursor = config.showsCursor ? YES : NO;
            stream.capturesAudio = config.capturesAudio ? YES : NO;
            [SCScreenshotManager captureImageWithFilter:content
                                          configuration:stream
                                      completionHandler:^(CGImageRef image, NSError* error) {
                                        @autoreleasepool {
                                            if (image == nullptr) {
                                                completion(Outcome<CapturedImage>::failure(
                                                    messageOf(error, "The screenshot failed.")));
                                            } else {
                                                completion(readPixels(image));
                                            }
                                        }
                                      }];
        }
    }

  private:
    static Outcome<ShareableContent> answerListing(ListedWindows& listed,
                                                   SCShareableContent* content, NSError* error) {
        if (content == nil) {
            return Outcome<ShareableContent>::failure(
                messageOf(error, "The shareable content is not available."));
        }
        ShareableContent out;
        std::unordered_map<std::uint32_t, SCWindow*> byID;
        NSArray<SCWindow*>* windows = content.windows;
        const NSUInteger count = windows.count;
        out.windows.reserve(count);
        for (NSUInteger i = 0; i < count; ++i) {
            SCWindow* window = [windows objectAtIndex:i];
            out.windows.push_back(windowValues(window));
            byID.emplace(window.windowID, window);  // the first of an ID, as readers take it
        }
        std::lock_guard<std::mutex> guard(listed.lock);
        listed.byID = std::move(byID);
        return Outcome<ShareableContent>::success(std::move(out));
    }

    void refuse(Completion<CapturedImage> completion, const char* message) {
        std::string text(message);
        dispatch_->runOnPool([completion = std::move(completion), text = std::move(text)] {
            completion(Outcome<CapturedImage>::failure(text));
        });
    }

    std::shared_ptr<Dispatch> dispatch_;
    std::shared_ptr<ListedWindows> listed_;
};

}  // namespace

std::shared_ptr<ScreenCapture> makeMacScreenCapture(std::shared_ptr<Dispatch> dispatch) {
    return std::make_shared<MacScreenCapture>(std::move(dispatch));
}

}  // namespace kelvora
