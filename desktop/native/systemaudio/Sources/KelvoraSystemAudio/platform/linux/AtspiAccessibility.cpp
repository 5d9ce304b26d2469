#include "platform/linux/AtspiAccessibility.h"

#include <atspi/atspi-constants.h>
#include <dbus/dbus.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/linux/AtspiApplications.h"
#include "platform/linux/AtspiBus.h"

namespace kelvora {

namespace {

struct RoleEntry {
    AtspiRole atspi;
    AXRoleNames names;
};

// AT-SPI roles in the words the walk and the desktop application know from macOS. Several
// AT-SPI roles share one macOS role; containers without a role of their own are groups.
constexpr RoleEntry kRoles[] = {
    {ATSPI_ROLE_APPLICATION, {"AXApplication", ""}},
    {ATSPI_ROLE_FRAME, {"AXWindow", "AXStandardWindow"}},
    {ATSPI_ROLE_WINDOW, {"AXWindow", ""}},
    {ATSPI_ROLE_DIALOG, {"AXWindow", "AXDialog"}},
    {ATSPI_ROLE_ALERT, {"AXWindow", "AXDialog"}},
    {ATSPI_ROLE_FILE_CHOOSER, {"AXWindow", "AXDialog"}},
    {ATSPI_ROLE_DOCUMENT_WEB, {"AXWebArea", ""}},
    {ATSPI_ROLE_DOCUMENT_FRAME, {"AXWebArea", ""}},
    {ATSPI_ROLE_LABEL, {"AXStaticText", ""}},
    {ATSPI_ROLE_STATIC, {"AXStaticText", ""}},
    {ATSPI_ROLE_CAPTION, {"AXStaticText", ""}},
    {ATSPI_ROLE_ACCELERATOR_LABEL, {"AXStaticText", ""}},
    {ATSPI_ROLE_TEXT, {"AXTextArea", ""}},
    {ATSPI_ROLE_ENTRY, {"AXTextField", ""}},
    {ATSPI_ROLE_PASSWORD_TEXT, {"AXTextField", "AXSecureTextField"}},
    {ATSPI_ROLE_SPIN_BUTTON, {"AXIncrementor", ""}},
    {ATSPI_ROLE_PUSH_BUTTON, {"AXButton", ""}},
    {ATSPI_ROLE_PUSH_BUTTON_MENU, {"AXMenuButton", ""}},
    {ATSPI_ROLE_TOGGLE_BUTTON, {"AXCheckBox", "AXToggle"}},
    {ATSPI_ROLE_CHECK_BOX, {"AXCheckBox", ""}},
    {ATSPI_ROLE_RADIO_BUTTON, {"AXRadioButton", ""}},
    {ATSPI_ROLE_COMBO_BOX, {"AXComboBox", ""}},
    {ATSPI_ROLE_SLIDER, {"AXSlider", ""}},
    {ATSPI_ROLE_PROGRESS_BAR, {"AXProgressIndicator", ""}},
    {ATSPI_ROLE_LEVEL_BAR, {"AXLevelIndicator", ""}},
    {ATSPI_ROLE_SCROLL_BAR, {"AXScrollBar", ""}},
    {ATSPI_ROLE_SCROLL_PANE, {"AXScrollArea", ""}},
    {ATSPI_ROLE_VIEWPORT, {"AXScrollArea", ""}},
    {ATSPI_ROLE_SPLIT_PANE, {"AXSplitGroup", ""}},
    {ATSPI_ROLE_SEPARATOR, {"AXSplitter", ""}},
    {ATSPI_ROLE_PAGE_TAB_LIST, {"AXTabGroup", ""}},
    {ATSPI_ROLE_PAGE_TAB, {"AXRadioButton", "AXTabButton"}},
    {ATSPI_ROLE_MENU_BAR, {"AXMenuBar", ""}},
    {ATSPI_ROLE_MENU, {"AXMenu", ""}},
    {ATSPI_ROLE_POPUP_MENU, {"AXMenu", ""}},
    {ATSPI_ROLE_MENU_ITEM, {"AXMenuItem", ""}},
    {ATSPI_ROLE_CHECK_MENU_ITEM, {"AXMenuItem", ""}},
    {ATSPI_ROLE_RADIO_MENU_ITEM, {"AXMenuItem", ""}},
    {ATSPI_ROLE_TOOL_BAR, {"AXToolbar", ""}},
    {ATSPI_ROLE_TOOL_TIP, {"AXGroup", "AXUserInterfaceTooltip"}},
    {ATSPI_ROLE_STATUS_BAR, {"AXGroup", "AXApplicationStatus"}},
    {ATSPI_ROLE_NOTIFICATION, {"AXGroup", "AXApplicationAlert"}},
    {ATSPI_ROLE_LOG, {"AXGroup", "AXApplicationLog"}},
    {ATSPI_ROLE_TIMER, {"AXGroup", "AXApplicationTimer"}},
    {ATSPI_ROLE_LIST, {"AXList", ""}},
    {ATSPI_ROLE_LIST_BOX, {"AXList", ""}},
    {ATSPI_ROLE_LIST_ITEM, {"AXGroup", ""}},
    {ATSPI_ROLE_DESCRIPTION_LIST, {"AXList", "AXDescriptionList"}},
    {ATSPI_ROLE_TABLE, {"AXTable", ""}},
    {ATSPI_ROLE_TREE_TABLE, {"AXOutline", ""}},
    {ATSPI_ROLE_TREE, {"AXOutline", ""}},
    {ATSPI_ROLE_TREE_ITEM, {"AXRow", "AXOutlineRow"}},
    {ATSPI_ROLE_TABLE_ROW, {"AXRow", ""}},
    {ATSPI_ROLE_TABLE_CELL, {"AXCell", ""}},
    {ATSPI_ROLE_COLUMN_HEADER, {"AXCell", ""}},
    {ATSPI_ROLE_ROW_HEADER, {"AXCell", ""}},
    {ATSPI_ROLE_TABLE_COLUMN_HEADER, {"AXCell", ""}},
    {ATSPI_ROLE_TABLE_ROW_HEADER, {"AXCell", ""}},
    {ATSPI_ROLE_IMAGE, {"AXImage", ""}},
    {ATSPI_ROLE_ICON, {"AXImage", ""}},
    {ATSPI_ROLE_LINK, {"AXLink", ""}},
    {ATSPI_ROLE_HEADING, {"AXHeading", ""}},
    {ATSPI_ROLE_PARAGRAPH, {"AXGroup", ""}},
    {ATSPI_ROLE_SECTION, {"AXGroup", ""}},
    {ATSPI_ROLE_PANEL, {"AXGroup", ""}},
    {ATSPI_ROLE_FILLER, {"AXGroup", ""}},
    {ATSPI_ROLE_GROUPING, {"AXGroup", ""}},
    {ATSPI_ROLE_FORM, {"AXGroup", ""}},
    {ATSPI_ROLE_ARTICLE, {"AXGroup", "AXDocumentArticle"}},
    {ATSPI_ROLE_LANDMARK, {"AXGroup", "AXLandmarkRegion"}},
    {ATSPI_ROLE_HEADER, {"AXGroup", "AXLandmarkBanner"}},
    {ATSPI_ROLE_FOOTER, {"AXGroup", "AXLandmarkContentInfo"}},
    {ATSPI_ROLE_BLOCK_QUOTE, {"AXGroup", ""}},
    {ATSPI_ROLE_VIDEO, {"AXGroup", ""}},
    {ATSPI_ROLE_AUDIO, {"AXGroup", ""}},
    {ATSPI_ROLE_CANVAS, {"AXImage", ""}},
    {ATSPI_ROLE_MATH, {"AXGroup", "AXDocumentMath"}},
};

constexpr int DEFAULT_TIMEOUT_MS = 800;  // a request's time when nobody set one
constexpr auto STATUS_TIMEOUT = std::chrono::milliseconds(250);
constexpr auto JOIN_TIMEOUT = std::chrono::milliseconds(250);
// Children listed in one request up to this many. A longer list is read child by child, each
// when the reader comes to it: the cost of listing children at once can grow with the square of
// their number (GTK builds its child list anew for each of them), a few milliseconds of the
// application's main loop for this many, seconds for thousands.
constexpr std::int32_t CHILDREN_PAGE = 512;
// The most children an element is taken to have, far more than any reading goes through: a
// count an application makes up costs no more than this.
constexpr std::int32_t MAX_CHILDREN = 10000;
// Roles and interfaces remembered per application, for at most this many elements.
constexpr std::size_t KINDS_PER_APPLICATION = 20000;

constexpr const char* LAUNCHER = "org.a11y.Bus";
constexpr const char* LAUNCHER_PATH = "/org/a11y/bus";
constexpr const char* ACCESSIBLE = "org.a11y.atspi.Accessible";
constexpr const char* PROPERTIES = "org.freedesktop.DBus.Properties";
constexpr const char* TEXT = "org.a11y.atspi.Text";
constexpr const char* VALUE = "org.a11y.atspi.Value";

// The session bus's address, never one that libdbus would start itself ("autolaunch"); empty
// when the session has none.
std::string sessionBusAddress() {
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a != nullptr && *a != '\0')
        return a;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return {};
    const std::string path = std::string(runtime) + "/bus";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
    char* escaped = dbus_address_escape_value(path.c_str());
    if (escaped == nullptr) return {};
    std::string address = std::string("unix:path=") + escaped;
    dbus_free(escaped);
    return address;
}

Message withStrings(Message m, std::initializer_list<const char*> args) {
    if (!m) return m;
    DBusMessageIter it;
    dbus_message_iter_init_append(m.get(), &it);
    for (const char* a : args)
        dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &a);
    return m;
}

Message accessibleCall(const ObjectRef& o, const char* method) {
    return AtspiBus::methodCall(o.name, o.path, ACCESSIBLE, method);
}

Message propertyCall(const ObjectRef& o, const char* iface, const char* prop) {
    return withStrings(AtspiBus::methodCall(o.name, o.path, PROPERTIES, "Get"), {iface, prop});
}

Message allPropertiesCall(const ObjectRef& o, const char* iface) {
    return withStrings(AtspiBus::methodCall(o.name, o.path, PROPERTIES, "GetAll"), {iface});
}

Message childAtIndexCall(const ObjectRef& o, std::int32_t index) {
    Message m = accessibleCall(o, "GetChildAtIndex");
    const dbus_int32_t i = index;
    if (m) dbus_message_append_args(m.get(), DBUS_TYPE_INT32, &i, DBUS_TYPE_INVALID);
    return m;
}

// The whole text of a Text object (-1: up to its end).
Message textCall(const ObjectRef& o) {
    Message m = AtspiBus::methodCall(o.name, o.path, TEXT, "GetText");
    const dbus_int32_t start = 0;
    const dbus_int32_t end = -1;
    if (m)
        dbus_message_append_args(m.get(), DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32, &end,
                                 DBUS_TYPE_INVALID);
    return m;
}

// An error that says the answer is late (the bus gave up waiting for it), not what it is.
bool lateAnswer(const Message& reply) {
    return reply && dbus_message_is_error(reply.get(), DBUS_ERROR_NO_REPLY);
}

AXCopy textCopy(DBusMessage* reply) {
    std::string s;
    if (!readString(reply, s)) return {axerr::cannotComplete, std::nullopt};
    return {axerr::success, AXValue::makeText(std::move(s))};
}

AXCopy domAttribute(const std::map<std::string, std::string>& attrs, std::string_view attribute) {
    const bool classes = attribute == "AXDOMClassList";
    const auto it = attrs.find(classes ? "class" : "id");
    if (it == attrs.end()) return {axerr::noValue, std::nullopt};
    if (!classes) return {axerr::success, AXValue::makeText(it->second)};
    std::vector<AXValue> items;
    for (auto& c : domClassList(it->second))
        items.push_back(AXValue::makeText(std::move(c)));
    return {axerr::success, AXValue::makeList(std::move(items))};
}

bool isDomAttribute(std::string_view name) {
    return name == "AXDOMClassList" || name == "AXDOMIdentifier";
}

// What does not change while an element lives: its role and the interfaces it has.
struct Kind {
    AXRoleNames role;
    bool text = false;
    bool value = false;
};

class AtspiAccessibility final : public Accessibility {
  public:
    void setStopCheck(std::function<bool()> stopped) override {
        session_.setStopCheck(stopped);
        bus_.setStopCheck(std::move(stopped));
    }

    // Changes only on an answer that says so: a launcher or a bus that is slow to answer
    // leaves the last verdict as it was.
    bool isProcessTrusted() override {
        if (const auto v = verdict()) trusted_ = *v;
        return trusted_;
    }

    std::vector<RunningApplication> runningApplications() override {
        if (!bus_.joined()) return {};
        auto apps = applications_.list();
        // What was learnt of applications that went is dropped with them.
        const auto names = applications_.busNames();
        for (auto it = kinds_.begin(); it != kinds_.end();)
            it = names.count(it->first) != 0 ? std::next(it) : kinds_.erase(it);
        return apps;
    }

    bool applicationEnded(std::int32_t pid) override { return processEnded(pid); }

    Element createApplication(std::int32_t pid) override {
        // The applications of the last listing: the watcher creates elements only for those,
        // and the way out only for browsers it saw running.
        Info info;
        info.generation = bus_.generation();
        info.application = true;
        if (auto root = applications_.root(pid)) info.object = std::move(*root);
        return newHandle(std::move(info));
    }

    AXResult setMessagingTimeout(const Element& element, float seconds) override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = handles_.find(element.handle());
        if (it == handles_.end()) return axerr::invalidElement;
        // Zero or less goes back to the default.
        it->second.timeoutMs =
            seconds > 0 ? std::max(1, static_cast<int>(std::lround(seconds * 1000.0f))) : -1;
        return axerr::success;
    }

    AXCopy copyAttributeValue(const Element& element, std::string_view attribute) override {
        Info info;
        BusClock::time_point deadline;
        if (const AXResult r = resolve(element, info, deadline); r != axerr::success)
            return {r, std::nullopt};
        if (attribute == "AXWindows" && !info.application)
            return {axerr::attributeUnsupported, std::nullopt};
        if (attribute == "AXWindows" || attribute == "AXChildren")
            return children(element.handle(), info, deadline);
        if (attribute == "AXRole" || attribute == "AXSubrole") {
            const auto kind = kindOf(info.object, deadline);
            if (!kind) return {axerr::cannotComplete, std::nullopt};
            const std::string_view v = attribute == "AXRole" ? kind->role.role : kind->role.subrole;
            if (v.empty()) return {axerr::noValue, std::nullopt};
            return {axerr::success, AXValue::makeText(std::string(v))};
        }
        if (attribute == "AXTitle" || attribute == "AXDescription") {
            const char* prop = attribute == "AXTitle" ? "Name" : "Description";
            return textCopy(bus_.call(propertyCall(info.object, ACCESSIBLE, prop), deadline).get());
        }
        if (attribute == "AXValue") {
            const auto kind = kindOf(info.object, deadline);
            if (!kind) return {axerr::cannotComplete, std::nullopt};
            return valueOf(info.object, *kind, deadline);
        }
        if (isDomAttribute(attribute)) {
            std::map<std::string, std::string> attrs;
            if (!readStringMap(
                    bus_.call(accessibleCall(info.object, "GetAttributes"), deadline).get(), attrs))
                return {axerr::cannotComplete, std::nullopt};
            return domAttribute(attrs, attribute);
        }
        return {axerr::attributeUnsupported, std::nullopt};
    }

    // One request (Properties.GetAll) for the texts, the attributes and the number of
    // children, one more for the text of a Text object; the role and interfaces are asked once
    // per element. Each goes out when the application has answered the one before, so it never
    // holds more than one of ours.
    AXCopy copyMultipleAttributeValues(const Element& element,
                                       const std::vector<std::string>& attributes) override {
        Info info;
        BusClock::time_point deadline;
        if (const AXResult r = resolve(element, info, deadline); r != axerr::success)
            return {r, std::nullopt};
        PropertyValues props;
        // The element answers, or it is gone (or its application is slow): the request as a
        // whole fails then, as the platform's several-attribute request does.
        if (!readProperties(bus_.call(allPropertiesCall(info.object, ACCESSIBLE), deadline).get(),
                            props))
            return {axerr::cannotComplete, std::nullopt};
        const auto kind = kindOf(info.object, deadline);
        if (!kind) return {axerr::cannotComplete, std::nullopt};
        if (const auto count = props.numbers.find("ChildCount"); count != props.numbers.end())
            childCount_ = ChildCount{element.handle(), count->second};

        const auto text = [&](const char* name) -> AXCopy {
            const auto it = props.strings.find(name);
            if (it == props.strings.end()) return {};
            return {axerr::success, AXValue::makeText(it->second)};
        };
        // Bridges that leave the attributes out of the properties are asked for them apart.
        std::optional<std::map<std::string, std::string>> attrs;
        if (const auto it = props.maps.find("Attributes"); it != props.maps.end()) {
            attrs = std::move(it->second);
        } else if (std::any_of(attributes.begin(), attributes.end(), isDomAttribute)) {
            std::map<std::string, std::string> asked;
            if (readStringMap(
                    bus_.call(accessibleCall(info.object, "GetAttributes"), deadline).get(), asked))
                attrs = std::move(asked);
        }

        std::vector<AXValue> items;
        items.reserve(attributes.size());
        for (const auto& name : attributes) {
            AXCopy v;
            if (name == "AXRole" || name == "AXSubrole") {
                const std::string_view s = name == "AXRole" ? kind->role.role : kind->role.subrole;
                if (!s.empty()) v = {axerr::success, AXValue::makeText(std::string(s))};
            } else if (name == "AXTitle") {
                v = text("Name");
            } else if (name == "AXDescription") {
                v = text("Description");
            } else if (name == "AXValue") {
                v = valueOf(info.object, *kind, deadline);
            } else if (isDomAttribute(name)) {
                if (attrs) v = domAttribute(*attrs, name);
            } else {
                v = copyAttributeValue(element, name);
            }
            items.push_back(v.get() != nullptr ? std::move(*v.value) : AXValue{});
        }
        return {axerr::success, AXValue::makeList(std::move(items))};
    }

    AXResult setAttributeValue(const Element& element, std::string_view, const AXValue&) override {
        Info info;
        BusClock::time_point deadline;
        if (const AXResult r = resolve(element, info, deadline); r != axerr::success) return r;
        // Nothing here can be set, "AXManualAccessibility" included (see the header).
        return axerr::attributeUnsupported;
    }

  protected:
    void release(ElementHandle handle) noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        handles_.erase(handle);
        if (childCount_.handle == handle) childCount_ = ChildCount{};
    }

  private:
    struct Info {
        ObjectRef object;  // no name: not known yet (a child by its place), or no application
        // A child by its place, asked for at its first use: its parent and its index there.
        std::shared_ptr<const ObjectRef> parent;
        std::int32_t index = -1;
        std::uint64_t generation = 0;
        int timeoutMs = -1;  // -1: the default
        bool application = false;
    };
    // The number of children of the element last read through several attributes: a walk
    // reads its children next.
    struct ChildCount {
        ElementHandle handle = 0;
        std::int64_t count = 0;
    };

    // The desktop's answer now: nothing when it did not answer in time.
    std::optional<bool> verdict() {
        const std::string address = sessionBusAddress();
        if (address.empty()) return false;
        auto deadline = BusClock::now() + STATUS_TIMEOUT;
        if (session_.joined() && !session_.stillConnected()) {
            // The session bus went away: asked for afresh at the next check.
            enabled_.reset();
            return false;
        }
        if (!session_.joined() && !session_.joining() && !session_.open(address)) return false;
        if (!session_.greet(deadline)) {
            if (session_.joining()) return std::nullopt;
            return false;
        }
        if (const auto e = accessibilityEnabled(deadline)) enabled_ = *e;
        if (!enabled_) return std::nullopt;
        if (!*enabled_) return false;

        if (bus_.joined()) {
            if (bus_.stillConnected()) return true;
            // Lost (the bus went away): reported once, and joined anew at the next check,
            // so everything is read afresh from the new bus.
            applications_.forget();
            kinds_.clear();
            return false;
        }
        deadline = BusClock::now() + JOIN_TIMEOUT;
        if (!bus_.joining()) {
            std::optional<std::string> a11y;
            if (const char* a = std::getenv("AT_SPI_BUS_ADDRESS"); a != nullptr && *a != '\0') {
                a11y = a;
            } else {
                a11y = launcherAddress(deadline);
            }
            if (!a11y) return std::nullopt;
            if (!bus_.open(*a11y)) return false;
        }
        if (bus_.greet(deadline)) return true;
        if (bus_.joining()) return std::nullopt;
        return false;
    }

    // org.a11y.Status of the accessibility bus launcher: IsEnabled (the desktop's "assistive
    // technologies" switch) or ScreenReaderEnabled (a screen reader runs, which every
    // application's bridge also takes as "on"). Nothing when it did not answer in time.
    std::optional<bool> accessibilityEnabled(BusClock::time_point deadline) {
        const Message reply = session_.call(
            withStrings(AtspiBus::methodCall(LAUNCHER, LAUNCHER_PATH, PROPERTIES, "GetAll"),
                        {"org.a11y.Status"}),
            deadline);
        if (!reply || lateAnswer(reply)) return std::nullopt;
        PropertyValues status;
        if (!readProperties(reply.get(), status)) return false;  // no launcher on this bus
        return status.booleans["IsEnabled"] || status.booleans["ScreenReaderEnabled"];
    }

    // The accessibility bus's address from its launcher: empty when the launcher says there
    // is none, nothing when it did not answer in time.
    std::optional<std::string> launcherAddress(BusClock::time_point deadline) {
        const Message reply = session_.call(
            AtspiBus::methodCall(LAUNCHER, LAUNCHER_PATH, LAUNCHER, "GetAddress"), deadline);
        if (!reply || lateAnswer(reply)) return std::nullopt;
        std::string address;
        readString(reply.get(), address);
        return address;
    }

    Element newHandle(Info info) {
        std::lock_guard<std::mutex> lock(mutex_);
        const ElementHandle h = nextHandle_++;
        handles_.emplace(h, std::move(info));
        return Element(this, h);
    }

    // The element's object and the deadline of a request made now; a child by its place is
    // asked for first (within that deadline). An element of an earlier bus, of no
    // application, or no longer at its place answers nothing.
    AXResult resolve(const Element& element, Info& info, BusClock::time_point& deadline) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = handles_.find(element.handle());
            if (it == handles_.end()) return axerr::invalidElement;
            info = it->second;
        }
        if (!bus_.joined() || info.generation != bus_.generation()) return axerr::cannotComplete;
        deadline = BusClock::now() + std::chrono::milliseconds(
                                         info.timeoutMs > 0 ? info.timeoutMs : DEFAULT_TIMEOUT_MS);
        if (!info.object.name.empty()) return axerr::success;
        if (!info.parent) return axerr::cannotComplete;
        ObjectRef child;
        if (!readObjectRef(bus_.call(childAtIndexCall(*info.parent, info.index), deadline).get(),
                           child))
            return axerr::cannotComplete;
        info.object = child;
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto it = handles_.find(element.handle()); it != handles_.end())
            it->second.object = std::move(child);
        return axerr::success;
    }

    // The element's role and interfaces, asked once and remembered while its application is
    // listed; nothing when they could not be read.
    std::optional<Kind> kindOf(const ObjectRef& o, BusClock::time_point deadline) {
        auto& known = kinds_[o.name];
        if (const auto it = known.find(o.path); it != known.end()) return it->second;
        std::uint32_t role = 0;
        if (!readUint32(bus_.call(accessibleCall(o, "GetRole"), deadline).get(), role))
            return std::nullopt;
        std::vector<std::string> interfaces;
        if (!readStrings(bus_.call(accessibleCall(o, "GetInterfaces"), deadline).get(), interfaces))
            return std::nullopt;
        const auto has = [&](const char* i) {
            return std::find(interfaces.begin(), interfaces.end(), i) != interfaces.end();
        };
        const Kind kind{axRoleForAtspiRole(static_cast<int>(role)), has(TEXT), has(VALUE)};
        if (known.size() >= KINDS_PER_APPLICATION) known.clear();
        known.emplace(o.path, kind);
        return kind;
    }

    AXCopy children(ElementHandle handle, const Info& info, BusClock::time_point deadline) {
        std::int64_t count = 0;
        if (childCount_.handle == handle) {
            count = childCount_.count;
        } else {
            std::int32_t n = 0;
            if (!readVariantInt32(
                    bus_.call(propertyCall(info.object, ACCESSIBLE, "ChildCount"), deadline).get(),
                    n))
                return {axerr::cannotComplete, std::nullopt};
            count = n;
        }
        childCount_ = ChildCount{};
        std::vector<AXValue> items;
        if (count > CHILDREN_PAGE) {
            // Each asked for when the reader comes to it (resolve).
            const auto parent = std::make_shared<const ObjectRef>(info.object);
            const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(count, MAX_CHILDREN));
            items.reserve(static_cast<std::size_t>(n));
            for (std::int32_t i = 0; i < n; ++i) {
                Info child{{}, parent, i, info.generation, info.timeoutMs, false};
                items.push_back(AXValue::makeElement(newHandle(std::move(child))));
            }
        } else if (count > 0) {
            std::vector<ObjectRef> refs;
            if (!readObjectRefs(
                    bus_.call(accessibleCall(info.object, "GetChildren"), deadline).get(), refs))
                return {axerr::cannotComplete, std::nullopt};
            if (refs.size() > static_cast<std::size_t>(MAX_CHILDREN)) refs.resize(MAX_CHILDREN);
            items.reserve(refs.size());
            for (auto& r : refs) {
                Info child{std::move(r), nullptr, -1, info.generation, info.timeoutMs, false};
                items.push_back(AXValue::makeElement(newHandle(std::move(child))));
            }
        }
        return {axerr::success, AXValue::makeList(std::move(items))};
    }

    // The text of a Text object, else the current value of a Value object.
    AXCopy valueOf(const ObjectRef& o, const Kind& kind, BusClock::time_point deadline) {
        if (kind.text) {
            if (AXCopy t = textCopy(bus_.call(textCall(o), deadline).get()); t.get()) return t;
        }
        if (kind.value) {
            double v = 0;
            if (readVariantDouble(bus_.call(propertyCall(o, VALUE, "CurrentValue"), deadline).get(),
                                  v))
                return {axerr::success, AXValue::makeNumber(v)};
        }
        return {axerr::noValue, std::nullopt};
    }

    AtspiBus session_;  // the session bus, to ask the accessibility bus launcher
    AtspiBus bus_;      // the accessibility bus
    AtspiApplications applications_{bus_};
    bool trusted_ = false;         // the last verdict
    std::optional<bool> enabled_;  // the launcher's last answer
    std::map<std::string, std::unordered_map<std::string, Kind>> kinds_;  // by bus name, path
    std::mutex mutex_;  // guards the handle table only; requests come from one thread
    std::unordered_map<ElementHandle, Info> handles_;
    ElementHandle nextHandle_ = 1;
    ChildCount childCount_;
};

}  // namespace

AXRoleNames axRoleForAtspiRole(int atspiRole) {
    for (const auto& e : kRoles) {
        if (static_cast<int>(e.atspi) == atspiRole) return e.names;
    }
    return {"AXUnknown", ""};
}

std::vector<std::string> domClassList(std::string_view classAttribute) {
    std::vector<std::string> out;
    std::size_t i = 0;
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
    };
    while (i < classAttribute.size()) {
        while (i < classAttribute.size() && space(classAttribute[i]))
            ++i;
        const std::size_t start = i;
        while (i < classAttribute.size() && !space(classAttribute[i]))
            ++i;
        if (i > start) out.emplace_back(classAttribute.substr(start, i - start));
    }
    return out;
}

std::shared_ptr<Accessibility> makeAtspiAccessibility() {
    return std::make_shared<AtspiAccessibility>();
}

}  // namespace kelvora
