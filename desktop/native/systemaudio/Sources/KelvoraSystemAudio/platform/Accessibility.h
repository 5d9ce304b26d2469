#pragma once
// The accessibility seam: the trust check, the running applications, application elements,
// attribute reads (one or several at once), attribute writes and the messaging timeout,
// one for one with the platform's operations. Element handles are handed out with
// ownership and released when their `Element` goes; values come back as they are (any
// kind) and the caller takes them by kind with the helpers at the end of this file.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvora {

// The platform's accessibility result codes; 0 is success.
using AXResult = std::int32_t;
namespace axerr {
inline constexpr AXResult success = 0;
inline constexpr AXResult failure = -25200;
inline constexpr AXResult illegalArgument = -25201;
inline constexpr AXResult invalidElement = -25202;
inline constexpr AXResult cannotComplete = -25204;  // also: the messaging timeout ran out
inline constexpr AXResult attributeUnsupported = -25205;
inline constexpr AXResult apiDisabled = -25211;  // the process is not trusted
inline constexpr AXResult noValue = -25212;
}  // namespace axerr

// The boolean attribute that switches a Chromium-family browser's web accessibility on. The
// browsers define it, the system has no name for it.
inline constexpr std::string_view AX_MANUAL_ACCESSIBILITY = "AXManualAccessibility";

// The attribute names we read. Those the system names (kAXRoleAttribute and the like) are
// compared with its constants in a test on macOS (Tests/platform/macos/).
namespace axattr {
inline constexpr std::string_view role = "AXRole";
inline constexpr std::string_view subrole = "AXSubrole";
inline constexpr std::string_view title = "AXTitle";
inline constexpr std::string_view description = "AXDescription";
inline constexpr std::string_view value = "AXValue";
inline constexpr std::string_view children = "AXChildren";
inline constexpr std::string_view windows = "AXWindows";
// WebKit's and Chromium's, outside the system's list.
inline constexpr std::string_view domClassList = "AXDOMClassList";
inline constexpr std::string_view domIdentifier = "AXDOMIdentifier";
}  // namespace axattr

// The roles we compare with.
namespace axrole {
inline constexpr std::string_view staticText = "AXStaticText";
// The browsers' web content; the system has no constant for it.
inline constexpr std::string_view webArea = "AXWebArea";
}  // namespace axrole

// Opaque, pointer-sized; 0 is "no element".
using ElementHandle = std::uint64_t;

class Accessibility;

// One element handle, owned: released through its seam when this goes. The seam must
// outlive every element it hands out.
class Element {
  public:
    Element() = default;
    Element(Accessibility* owner, ElementHandle handle) : owner_(owner), handle_(handle) {}
    Element(Element&& o) noexcept : owner_(o.owner_), handle_(std::exchange(o.handle_, 0)) {}
    Element& operator=(Element&& o) noexcept {
        if (this != &o) {
            reset();
            owner_ = o.owner_;
            handle_ = std::exchange(o.handle_, 0);
        }
        return *this;
    }
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;
    ~Element() { reset(); }

    ElementHandle handle() const { return handle_; }
    explicit operator bool() const { return handle_ != 0; }
    inline void reset() noexcept;

  private:
    Accessibility* owner_ = nullptr;
    ElementHandle handle_ = 0;
};

// An attribute value as the platform gives it. Lists hold values of any kind, elements
// included (each owned by the list).
struct AXValue {
    enum class Kind { text, boolean, number, element, list, other };

    Kind kind = Kind::other;
    std::string text;
    bool boolean = false;
    double number = 0;
    Element element;
    std::vector<AXValue> items;

    static AXValue makeText(std::string t) {
        AXValue v;
        v.kind = Kind::text;
        v.text = std::move(t);
        return v;
    }
    static AXValue makeBoolean(bool b) {
        AXValue v;
        v.kind = Kind::boolean;
        v.boolean = b;
        return v;
    }
    static AXValue makeNumber(double n) {
        AXValue v;
        v.kind = Kind::number;
        v.number = n;
        return v;
    }
    static AXValue makeElement(Element e) {
        AXValue v;
        v.kind = Kind::element;
        v.element = std::move(e);
        return v;
    }
    static AXValue makeList(std::vector<AXValue> items) {
        AXValue v;
        v.kind = Kind::list;
        v.items = std::move(items);
        return v;
    }
};

// The outcome of a read: the result code and the value, which may be absent even with
// result 0 (a null answer).
struct AXCopy {
    AXResult result = axerr::failure;
    std::optional<AXValue> value;

    // The value when the read succeeded and gave one; anything else counts as no value.
    const AXValue* get() const { return result == axerr::success && value ? &*value : nullptr; }
    AXValue* get() { return result == axerr::success && value ? &*value : nullptr; }
};

struct RunningApplication {
    std::optional<std::string> bundleIdentifier;
    std::int32_t processIdentifier = 0;
};

class Accessibility {
  public:
    virtual ~Accessibility() = default;

    // Whether this process may use accessibility; never asks the user.
    virtual bool isProcessTrusted() = 0;
    // The running applications, in the order the system gives them.
    virtual std::vector<RunningApplication> runningApplications() = 0;

    virtual Element createApplication(std::int32_t pid) = 0;
    // Requests through this element (and the elements read from it) give up after
    // `seconds` with axerr::cannotComplete.
    virtual AXResult setMessagingTimeout(const Element& element, float seconds) = 0;
    virtual AXCopy copyAttributeValue(const Element& element, std::string_view attribute) = 0;
    // One request for several attributes; on success the value is a list with one item per
    // name, an item of kind `other` standing for an attribute that could not be read.
    virtual AXCopy copyMultipleAttributeValues(const Element& element,
                                               const std::vector<std::string>& attributes) = 0;
    virtual AXResult setAttributeValue(const Element& element, std::string_view attribute,
                                       const AXValue& value) = 0;

    // Requests still waiting for an answer give up at once, as if timed out, once `stopped`
    // says so (the reader is ending). Asked from the requesting thread. Where a request cannot
    // be cut short this does nothing.
    virtual void setStopCheck(std::function<bool()> /*stopped*/) {}
    // Whether the application listed under `pid` has ended since it was listed, so that what
    // was read of it meanwhile may be cut short; false where that cannot be told.
    virtual bool applicationEnded(std::int32_t /*pid*/) { return false; }

  protected:
    friend class Element;
    virtual void release(ElementHandle handle) noexcept = 0;
};

inline void Element::reset() noexcept {
    if (handle_ != 0 && owner_ != nullptr) owner_->release(handle_);
    handle_ = 0;
}

// ---- values taken by kind: anything of another kind counts as absent ---------------------

// A string, else the empty text.
inline std::string textOf(const AXValue* v) {
    return v != nullptr && v->kind == AXValue::Kind::text ? v->text : std::string();
}

// The boolean true; false for false and for anything else.
inline bool isTrue(const AXValue* v) {
    return v != nullptr && v->kind == AXValue::Kind::boolean && v->boolean;
}

// A list whose items are all elements, taken out of the value; else the empty list.
inline std::vector<Element> takeElements(AXValue* v) {
    std::vector<Element> out;
    if (v == nullptr || v->kind != AXValue::Kind::list) return out;
    for (const auto& item : v->items) {
        if (item.kind != AXValue::Kind::element) return out;
    }
    out.reserve(v->items.size());
    for (auto& item : v->items)
        out.push_back(std::move(item.element));
    return out;
}

// A list whose items are all strings; else the empty list.
inline std::vector<std::string> textsOf(const AXValue* v) {
    std::vector<std::string> out;
    if (v == nullptr || v->kind != AXValue::Kind::list) return out;
    for (const auto& item : v->items) {
        if (item.kind != AXValue::Kind::text) return {};
        out.push_back(item.text);
    }
    return out;
}

}  // namespace kelvora
