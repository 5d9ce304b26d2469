#include "platform/linux/AtspiAccessibility.h"

#include <atspi/atspi-constants.h>
#include <dbus/dbus.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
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
constexpr int STATUS_TIMEOUT_MS = 250;
constexpr auto JOIN_TIMEOUT = std::chrono::milliseconds(250);

constexpr const char* ACCESSIBLE = "org.a11y.atspi.Accessible";
constexpr const char* PROPERTIES = "org.freedesktop.DBus.Properties";
constexpr const char* TEXT = "org.a11y.atspi.Text";
constexpr const char* VALUE = "org.a11y.atspi.Value";

// A session bus to ask, without letting libdbus start one of its own ("autolaunch").
bool sessionBusConfigured() {
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a != nullptr && *a != '\0')
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    struct stat st {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// org.a11y.Status IsEnabled of the accessibility bus launcher; false when it cannot be asked.
bool accessibilityEnabled(DBusConnection* session) {
    Message call(dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", PROPERTIES, "Get"));
    if (!call) return false;
    const char* iface = "org.a11y.Status";
    const char* prop = "IsEnabled";
    dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &prop,
                             DBUS_TYPE_INVALID);
    DBusError error;
    dbus_error_init(&error);
    Message reply(
        dbus_connection_send_with_reply_and_block(session, call.get(), STATUS_TIMEOUT_MS, &error));
    dbus_error_free(&error);
    DBusMessageIter it;
    if (!reply || !dbus_message_iter_init(reply.get(), &it) ||
        dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_VARIANT)
        return false;
    DBusMessageIter v;
    dbus_message_iter_recurse(&it, &v);
    if (dbus_message_iter_get_arg_type(&v) != DBUS_TYPE_BOOLEAN) return false;
    dbus_bool_t enabled = FALSE;
    dbus_message_iter_get_basic(&v, &enabled);
    return enabled != FALSE;
}

Message accessibleCall(const ObjectRef& o, const char* method) {
    return AtspiBus::methodCall(o.name, o.path, ACCESSIBLE, method);
}

Message propertyCall(const ObjectRef& o, const char* iface, const char* prop) {
    Message m = AtspiBus::methodCall(o.name, o.path, PROPERTIES, "Get");
    if (m)
        dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &prop,
                                 DBUS_TYPE_INVALID);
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

// What one round trip tells about an element, for a read of several attributes.
struct ElementFacts {
    AXRoleNames role;
    std::optional<std::string> title, description;
    std::optional<std::map<std::string, std::string>> attributes;
    std::vector<std::string> interfaces;
};

class AtspiAccessibility final : public Accessibility {
  public:
    bool isProcessTrusted() override {
        if (!sessionBusConfigured() || !sessionConnected()) return false;
        if (!accessibilityEnabled(session_)) return false;
        if (bus_.joined()) {
            if (bus_.stillConnected()) return true;
            // Lost (the bus went away): reported once, and joined anew at the next check,
            // so everything is read afresh from the new bus.
            applications_.forget();
            return false;
        }
        return bus_.join(session_, JOIN_TIMEOUT);
    }

    std::vector<RunningApplication> runningApplications() override {
        if (!bus_.joined()) return {};
        return applications_.list();
    }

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
            std::uint32_t role = 0;
            if (!readUint32(call(info, accessibleCall(info.object, "GetRole"), deadline).get(),
                            role))
                return {axerr::cannotComplete, std::nullopt};
            const AXRoleNames names = axRoleForAtspiRole(static_cast<int>(role));
            const std::string_view v = attribute == "AXRole" ? names.role : names.subrole;
            if (v.empty()) return {axerr::noValue, std::nullopt};
            return {axerr::success, AXValue::makeText(std::string(v))};
        }
        if (attribute == "AXTitle" || attribute == "AXDescription") {
            const char* prop = attribute == "AXTitle" ? "Name" : "Description";
            return textCopy(
                call(info, propertyCall(info.object, ACCESSIBLE, prop), deadline).get());
        }
        if (attribute == "AXValue") return valueOf(info, deadline, {TEXT, VALUE});
        if (isDomAttribute(attribute)) {
            std::map<std::string, std::string> attrs;
            if (!readStringMap(
                    call(info, accessibleCall(info.object, "GetAttributes"), deadline).get(),
                    attrs))
                return {axerr::cannotComplete, std::nullopt};
            return domAttribute(attrs, attribute);
        }
        return {axerr::attributeUnsupported, std::nullopt};
    }

    AXCopy copyMultipleAttributeValues(const Element& element,
                                       const std::vector<std::string>& attributes) override {
        Info info;
        BusClock::time_point deadline;
        if (const AXResult r = resolve(element, info, deadline); r != axerr::success)
            return {r, std::nullopt};
        const auto facts = readFacts(element.handle(), info, attributes, deadline);
        // The role tells whether the element is still there; when it is not, the request as a
        // whole fails, as the platform's several-attribute request does.
        if (!facts) return {axerr::cannotComplete, std::nullopt};
        std::vector<AXValue> items;
        items.reserve(attributes.size());
        for (const auto& name : attributes) {
            AXCopy v;
            if (name == "AXRole" || name == "AXSubrole") {
                const std::string_view s =
                    name == "AXRole" ? facts->role.role : facts->role.subrole;
                if (!s.empty()) v = {axerr::success, AXValue::makeText(std::string(s))};
            } else if (name == "AXTitle" || name == "AXDescription") {
                const auto& s = name == "AXTitle" ? facts->title : facts->description;
                if (s) v = {axerr::success, AXValue::makeText(*s)};
            } else if (name == "AXValue") {
                v = valueOf(info, deadline, facts->interfaces);
            } else if (isDomAttribute(name)) {
                if (facts->attributes) v = domAttribute(*facts->attributes, name);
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
        {
            std::lock_guard<std::mutex> lock(mutex_);
            handles_.erase(handle);
        }
        if (prefetch_.handle == handle) prefetch_ = Prefetch{};
    }

  private:
    struct Info {
        ObjectRef object;  // no name: no such application
        std::uint64_t generation = 0;
        int timeoutMs = -1;  // -1: the default
        bool application = false;
    };
    // The children of the element last read through several attributes, asked for in the
    // same round trip: a walk reads them next.
    struct Prefetch {
        ElementHandle handle = 0;
        PendingCall call;
        BusClock::time_point deadline;
    };

    bool sessionConnected() {
        if (session_ != nullptr && !dbus_connection_get_is_connected(session_)) {
            // Asked for afresh: the bus may come back.
            dbus_connection_unref(session_);
            session_ = nullptr;
        }
        if (session_ == nullptr) {
            DBusError error;
            dbus_error_init(&error);
            session_ = dbus_bus_get(DBUS_BUS_SESSION, &error);
            dbus_error_free(&error);
            if (session_ == nullptr) return false;
            // The process ends when the helper does; the bus going away must not end it.
            dbus_connection_set_exit_on_disconnect(session_, FALSE);
        }
        // Whatever came unasked (the bus's greeting) is freed rather than kept.
        dbus_connection_read_write(session_, 0);
        while (dbus_connection_dispatch(session_) == DBUS_DISPATCH_DATA_REMAINS) {
        }
        return dbus_connection_get_is_connected(session_);
    }

    Element newHandle(Info info) {
        std::lock_guard<std::mutex> lock(mutex_);
        const ElementHandle h = nextHandle_++;
        handles_.emplace(h, std::move(info));
        return Element(this, h);
    }

    // The element's object and the deadline of a request made now; an element of an earlier
    // bus, or of no application, answers nothing.
    AXResult resolve(const Element& element, Info& info, BusClock::time_point& deadline) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = handles_.find(element.handle());
            if (it == handles_.end()) return axerr::invalidElement;
            info = it->second;
        }
        if (info.object.name.empty() || !bus_.joined() || info.generation != bus_.generation())
            return axerr::cannotComplete;
        deadline = BusClock::now() + std::chrono::milliseconds(
                                         info.timeoutMs > 0 ? info.timeoutMs : DEFAULT_TIMEOUT_MS);
        return axerr::success;
    }

    Message call(const Info& info, const Message& m, BusClock::time_point deadline) {
        PendingCall pending = bus_.send(m);
        return bus_.await(pending, info.object.name, deadline);
    }

    AXCopy children(ElementHandle handle, const Info& info, BusClock::time_point deadline) {
        PendingCall pending;
        if (prefetch_.handle == handle && prefetch_.call) {
            pending = std::move(prefetch_.call);
            deadline = prefetch_.deadline;
        }
        prefetch_ = Prefetch{};
        // All of them in one answer: one request however many there are.
        if (!pending) pending = bus_.send(accessibleCall(info.object, "GetChildren"));
        const Message reply = bus_.await(pending, info.object.name, deadline);
        std::vector<ObjectRef> refs;
        if (!readObjectRefs(reply.get(), refs)) return {axerr::cannotComplete, std::nullopt};
        std::vector<AXValue> items;
        items.reserve(refs.size());
        for (auto& r : refs) {
            Info child{std::move(r), info.generation, info.timeoutMs, false};
            items.push_back(AXValue::makeElement(newHandle(std::move(child))));
        }
        return {axerr::success, AXValue::makeList(std::move(items))};
    }

    // The text of a Text object, else the current value of a Value object; `interfaces` says
    // which to try.
    AXCopy valueOf(const Info& info, BusClock::time_point deadline,
                   const std::vector<std::string>& interfaces) {
        const auto has = [&](const char* i) {
            return std::find(interfaces.begin(), interfaces.end(), i) != interfaces.end();
        };
        if (has(TEXT)) {
            if (AXCopy t = textCopy(call(info, textCall(info.object), deadline).get()); t.get())
                return t;
        }
        if (has(VALUE)) {
            double v = 0;
            if (readVariantDouble(
                    call(info, propertyCall(info.object, VALUE, "CurrentValue"), deadline).get(),
                    v))
                return {axerr::success, AXValue::makeNumber(v)};
        }
        return {axerr::noValue, std::nullopt};
    }

    // One round trip for everything a several-attribute read needs, the children included;
    // nothing when the element did not answer in time or is gone.
    std::optional<ElementFacts> readFacts(ElementHandle handle, const Info& info,
                                          const std::vector<std::string>& attributes,
                                          BusClock::time_point deadline) {
        const auto wants = [&](std::string_view n) {
            return std::find(attributes.begin(), attributes.end(), n) != attributes.end();
        };
        const ObjectRef& o = info.object;
        PendingCall role = bus_.send(accessibleCall(o, "GetRole"));
        PendingCall title, description, attrs, interfaces;
        if (wants("AXTitle")) title = bus_.send(propertyCall(o, ACCESSIBLE, "Name"));
        if (wants("AXDescription"))
            description = bus_.send(propertyCall(o, ACCESSIBLE, "Description"));
        if (std::any_of(attributes.begin(), attributes.end(), isDomAttribute))
            attrs = bus_.send(accessibleCall(o, "GetAttributes"));
        if (wants("AXValue")) interfaces = bus_.send(accessibleCall(o, "GetInterfaces"));
        prefetch_ = Prefetch{handle, bus_.send(accessibleCall(o, "GetChildren")), deadline};

        std::vector<PendingCall*> batch{&role, &title, &description, &attrs, &interfaces};
        if (!role || !bus_.waitFor(batch, deadline)) {
            // The application is slow: it stays busy until the last of them is answered.
            for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
                if (**it && !(*it)->completed()) {
                    bus_.await(**it, o.name, deadline);
                    break;
                }
            }
            prefetch_ = Prefetch{};
            return std::nullopt;
        }
        std::uint32_t roleNumber = 0;
        if (!readUint32(role.takeReturn().get(), roleNumber)) {
            prefetch_ = Prefetch{};
            return std::nullopt;
        }
        ElementFacts facts;
        facts.role = axRoleForAtspiRole(static_cast<int>(roleNumber));
        std::string s;
        if (readString(title.takeReturn().get(), s)) facts.title = s;
        if (readString(description.takeReturn().get(), s)) facts.description = s;
        std::map<std::string, std::string> map;
        if (readStringMap(attrs.takeReturn().get(), map)) facts.attributes = std::move(map);
        readStrings(interfaces.takeReturn().get(), facts.interfaces);
        return facts;
    }

    DBusConnection* session_ = nullptr;  // shared by libdbus; kept for the life of the process
    AtspiBus bus_;
    AtspiApplications applications_{bus_};
    std::mutex mutex_;  // guards the handle table only; requests come from one thread
    std::unordered_map<ElementHandle, Info> handles_;
    ElementHandle nextHandle_ = 1;
    Prefetch prefetch_;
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
