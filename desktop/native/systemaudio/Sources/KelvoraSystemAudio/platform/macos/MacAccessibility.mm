// The accessibility seam on ApplicationServices, and the running applications of the shared
// workspace. An element handle is the element reference itself, owned by its Element and
// released with CFRelease; every value read is converted by kind (AccessibilityValues.h) and
// released at once, so nothing the platform hands over with ownership outlives the call.
// Elements read through an element with a messaging timeout get that timeout as they are
// handed out (ElementTimeouts.h says why).

#include <AppKit/AppKit.h>
#include <ApplicationServices/ApplicationServices.h>
#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Accessibility.h"
#include "platform/AccessibilityValues.h"
#include "platform/ElementTimeouts.h"
#include "platform/macos/MacSeams.h"
#include "platform/macos/MacText.h"

namespace kelvora {
namespace {

AXUIElementRef elementRef(const Element& element) {
    return reinterpret_cast<AXUIElementRef>(static_cast<std::uintptr_t>(element.handle()));
}

class MacAccessibility;

// Reads platform values for takeValue(); elements come out retained, owned by `owner`, with
// the timeout of the element they were read through.
struct CFValueReader {
    MacAccessibility* owner;
    std::optional<float> timeout;

    PlatformValueKind kindOf(CFTypeRef value) {
        if (value == nullptr) return PlatformValueKind::other;
        const CFTypeID type = CFGetTypeID(value);
        if (type == CFStringGetTypeID()) return PlatformValueKind::string;
        if (type == CFBooleanGetTypeID()) return PlatformValueKind::boolean;
        if (type == CFNumberGetTypeID()) return PlatformValueKind::number;
        if (type == CFArrayGetTypeID()) return PlatformValueKind::array;
        if (type == AXUIElementGetTypeID()) return PlatformValueKind::element;
        return PlatformValueKind::other;  // AXValue error markers, CFNull, points, ...
    }
    std::string text(CFTypeRef value) { return utf8Of(static_cast<CFStringRef>(value)); }
    bool boolean(CFTypeRef value) {
        return CFBooleanGetValue(static_cast<CFBooleanRef>(value)) != 0;
    }
    double number(CFTypeRef value) {
        // A lossy conversion still gives the closest double, which is what we want.
        double out = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberDoubleType, &out);
        return out;
    }
    std::size_t count(CFTypeRef value) {
        const CFIndex n = CFArrayGetCount(static_cast<CFArrayRef>(value));
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    CFTypeRef item(CFTypeRef value, std::size_t index) {
        return CFArrayGetValueAtIndex(static_cast<CFArrayRef>(value), static_cast<CFIndex>(index));
    }
    Element element(CFTypeRef value);
};

// A value to write, created with ownership (CFRelease); null for kinds that cannot be written.
CFTypeRef createValue(const AXValue& value) {
    switch (value.kind) {
        case AXValue::Kind::boolean:
            return CFRetain(value.boolean ? kCFBooleanTrue : kCFBooleanFalse);
        case AXValue::Kind::text:
            return createString(value.text);
        case AXValue::Kind::number:
            return CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &value.number);
        case AXValue::Kind::element:
            return value.element ? CFRetain(elementRef(value.element)) : nullptr;
        case AXValue::Kind::list:
        case AXValue::Kind::other:
            break;
    }
    return nullptr;
}

// An owned reference, released when the scope ends.
class Owned {
  public:
    Owned() = default;
    explicit Owned(CFTypeRef ref) : ref_(ref) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() {
        if (ref_ != nullptr) CFRelease(ref_);
    }
    CFTypeRef get() const { return ref_; }
    CFTypeRef* out() { return &ref_; }

  private:
    CFTypeRef ref_ = nullptr;
};

class MacAccessibility final : public Accessibility {
  public:
    // Takes over one reference to `element`; with a timeout, requests through it give up
    // after that long.
    Element adopt(CFTypeRef element, std::optional<float> timeout) {
        const auto handle = static_cast<ElementHandle>(reinterpret_cast<std::uintptr_t>(element));
        if (auto seconds = timeouts_.adopt(handle, timeout)) {
            AXUIElementSetMessagingTimeout(static_cast<AXUIElementRef>(element), *seconds);
        }
        return Element(this, handle);
    }

    bool isProcessTrusted() override { return AXIsProcessTrusted() != 0; }

    std::vector<RunningApplication> runningApplications() override {
        std::vector<RunningApplication> out;
        @autoreleasepool {
            NSArray<NSRunningApplication*>* running =
                NSWorkspace.sharedWorkspace.runningApplications;
            const NSUInteger count = running.count;
            out.reserve(count);
            for (NSUInteger i = 0; i < count; ++i) {
                NSRunningApplication* app = [running objectAtIndex:i];
                RunningApplication entry;
                if (NSString* bundle = app.bundleIdentifier)
                    entry.bundleIdentifier = utf8Of(bundle);
                entry.processIdentifier = app.processIdentifier;
                out.push_back(std::move(entry));
            }
        }
        return out;
    }

    Element createApplication(std::int32_t pid) override {
        AXUIElementRef app = AXUIElementCreateApplication(pid);
        if (app == nullptr) return Element();
        return adopt(app, std::nullopt);
    }

    AXResult setMessagingTimeout(const Element& element, float seconds) override {
        if (!element) return axerr::illegalArgument;
        const AXError result = AXUIElementSetMessagingTimeout(elementRef(element), seconds);
        if (result == kAXErrorSuccess) timeouts_.set(element.handle(), seconds);
        return result;
    }

    AXCopy copyAttributeValue(const Element& element, std::string_view attribute) override {
        if (!element) return {axerr::illegalArgument, std::nullopt};
        Owned name(createString(attribute));
        if (name.get() == nullptr) return {axerr::illegalArgument, std::nullopt};
        Owned value;
        const AXError result = AXUIElementCopyAttributeValue(
            elementRef(element), static_cast<CFStringRef>(name.get()), value.out());
        CFValueReader reader{this, timeouts_.timeoutOf(element.handle())};
        return copyResult(reader, result, value.get());
    }

    AXCopy copyMultipleAttributeValues(const Element& element,
                                       const std::vector<std::string>& attributes) override {
        if (!element) return {axerr::illegalArgument, std::nullopt};
        CFMutableArrayRef names = CFArrayCreateMutable(
            kCFAllocatorDefault, static_cast<CFIndex>(attributes.size()), &kCFTypeArrayCallBacks);
        if (names == nullptr) return {axerr::failure, std::nullopt};
        Owned namesOwned(names);
        for (const auto& attribute : attributes) {
            Owned name(createString(attribute));
            if (name.get() == nullptr) return {axerr::illegalArgument, std::nullopt};
            CFArrayAppendValue(names, name.get());  // the array keeps its own reference
        }
        CFArrayRef values = nullptr;
        const AXError result =
            AXUIElementCopyMultipleAttributeValues(elementRef(element), names, 0, &values);
        Owned valuesOwned(values);
        CFValueReader reader{this, timeouts_.timeoutOf(element.handle())};
        return copyResult(reader, result, static_cast<CFTypeRef>(values));
    }

    AXResult setAttributeValue(const Element& element, std::string_view attribute,
                               const AXValue& value) override {
        if (!element) return axerr::illegalArgument;
        Owned name(createString(attribute));
        Owned platformValue(createValue(value));
        if (name.get() == nullptr || platformValue.get() == nullptr) {
            return axerr::illegalArgument;
        }
        return AXUIElementSetAttributeValue(
            elementRef(element), static_cast<CFStringRef>(name.get()), platformValue.get());
    }

  protected:
    void release(ElementHandle handle) noexcept override {
        timeouts_.release(handle);
        CFRelease(reinterpret_cast<CFTypeRef>(static_cast<std::uintptr_t>(handle)));
    }

  private:
    ElementTimeouts timeouts_;
};

Element CFValueReader::element(CFTypeRef value) {
    CFRetain(value);
    return owner->adopt(value, timeout);
}

}  // namespace

std::shared_ptr<Accessibility> makeMacAccessibility(std::shared_ptr<Dispatch>) {
    return std::make_shared<MacAccessibility>();
}

}  // namespace kelvora
