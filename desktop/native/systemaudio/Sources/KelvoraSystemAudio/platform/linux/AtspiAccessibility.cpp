#include "platform/linux/AtspiAccessibility.h"

#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/linux/LinuxAppIdentity.h"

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

constexpr int DEFAULT_TIMEOUT_MS = 800;  // libatspi's own defaults
constexpr int DEFAULT_STARTUP_TIMEOUT_MS = 15000;
constexpr int STATUS_TIMEOUT_MS = 250;
constexpr int LISTING_TIMEOUT_MS = 250;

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
    DBusMessage* call = dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus",
                                                     "org.freedesktop.DBus.Properties", "Get");
    if (call == nullptr) return false;
    const char* iface = "org.a11y.Status";
    const char* prop = "IsEnabled";
    dbus_message_append_args(call, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &prop,
                             DBUS_TYPE_INVALID);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply =
        dbus_connection_send_with_reply_and_block(session, call, STATUS_TIMEOUT_MS, &error);
    dbus_message_unref(call);
    dbus_error_free(&error);
    if (reply == nullptr) return false;
    bool enabled = false;
    DBusMessageIter it;
    if (dbus_message_iter_init(reply, &it) &&
        dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
        DBusMessageIter v;
        dbus_message_iter_recurse(&it, &v);
        if (dbus_message_iter_get_arg_type(&v) == DBUS_TYPE_BOOLEAN) {
            dbus_bool_t b = FALSE;
            dbus_message_iter_get_basic(&v, &b);
            enabled = b != FALSE;
        }
    }
    dbus_message_unref(reply);
    return enabled;
}

// A GError in a scope: cleared when it goes.
struct Error {
    GError* e = nullptr;
    ~Error() { g_clear_error(&e); }
    GError** out() {
        g_clear_error(&e);
        return &e;
    }
    explicit operator bool() const { return e != nullptr; }
};

std::string takeString(gchar* s) {
    std::string out = s != nullptr ? std::string(s) : std::string();
    g_free(s);
    return out;
}

class AtspiAccessibility final : public Accessibility {
  public:
    ~AtspiAccessibility() override {
        forgetApplications();
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [h, info] : handles_) {
            if (info.object != nullptr) g_object_unref(info.object);
        }
        handles_.clear();
    }

    bool isProcessTrusted() override {
        if (!sessionBusConfigured()) return false;
        if (session_ == nullptr) {
            DBusError error;
            dbus_error_init(&error);
            session_ = dbus_bus_get(DBUS_BUS_SESSION, &error);
            dbus_error_free(&error);
            if (session_ == nullptr) return false;
            // The process ends when the helper does; the bus going away must not end it.
            dbus_connection_set_exit_on_disconnect(session_, FALSE);
        }
        if (!dbus_connection_get_is_connected(session_)) {
            // Asked for afresh at the next check: the bus may come back.
            dbus_connection_unref(session_);
            session_ = nullptr;
            return false;
        }
        if (!accessibilityEnabled(session_)) return false;
        if (!initTried_) {
            initTried_ = true;
            initialised_ = atspi_init() == 0;
            if (initialised_) {
                if (DBusConnection* bus = atspi_get_a11y_bus(); bus != nullptr)
                    dbus_connection_set_exit_on_disconnect(bus, FALSE);
            }
        }
        if (!initialised_) return false;
        DBusConnection* bus = atspi_get_a11y_bus();
        return bus != nullptr && dbus_connection_get_is_connected(bus);
    }

    std::vector<RunningApplication> runningApplications() override {
        std::vector<RunningApplication> out;
        if (!initialised_) return out;
        drainEvents();
        forgetApplications();
        // An application that does not answer must not hold up the listing for long.
        useTimeout(LISTING_TIMEOUT_MS);
        AtspiAccessible* desktop = atspi_get_desktop(0);
        if (desktop == nullptr) return out;
        Error error;
        const gint n = atspi_accessible_get_child_count(desktop, error.out());
        for (gint i = 0; !error && i < n; ++i) {
            Error childError;
            AtspiAccessible* app =
                atspi_accessible_get_child_at_index(desktop, i, childError.out());
            if (app == nullptr) continue;
            Error pidError;
            const guint pid = atspi_accessible_get_process_id(app, pidError.out());
            if (pidError || pid == 0 || pid > INT32_MAX ||
                applications_.count(static_cast<std::int32_t>(pid))) {
                g_object_unref(app);
                continue;
            }
            const auto id = static_cast<std::int32_t>(pid);
            // Who an application is does not change while it runs, and must not change when it
            // stops answering for a while: once known, its identity is kept.
            auto known = identities_.find(id);
            if (known == identities_.end()) {
                Error nameError;
                std::string name = takeString(atspi_accessible_get_name(app, nameError.out()));
                std::vector<std::string> names;
                if (!name.empty()) names.push_back(name);
                for (auto& n2 : processIdentityNames(static_cast<int>(pid)))
                    names.push_back(std::move(n2));
                const auto bundle = bundleIdentifierForLinuxApp(names);
                if (nameError) {
                    out.push_back({bundle, id});  // asked again at the next listing
                } else {
                    known = identities_.emplace(id, bundle).first;
                }
            }
            if (known != identities_.end()) out.push_back({known->second, id});
            applications_.emplace(static_cast<std::int32_t>(pid), app);  // keeps the reference
        }
        g_object_unref(desktop);
        for (auto it = identities_.begin(); it != identities_.end();)
            it = applications_.count(it->first) ? std::next(it) : identities_.erase(it);
        return out;
    }

    Element createApplication(std::int32_t pid) override {
        // The applications of the last listing: the watcher creates elements only for those,
        // and the way out only for browsers it saw running.
        AtspiAccessible* found = nullptr;
        if (auto it = applications_.find(pid); it != applications_.end())
            found = static_cast<AtspiAccessible*>(g_object_ref(it->second));
        return newHandle(Info{found, -1, true});
    }

    AXResult setMessagingTimeout(const Element& element, float seconds) override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = handles_.find(element.handle());
        if (it == handles_.end()) return axerr::invalidElement;
        // Zero or less goes back to the library's default.
        it->second.timeoutMs =
            seconds > 0 ? std::max(1, static_cast<int>(std::lround(seconds * 1000.0f))) : -1;
        return axerr::success;
    }

    AXCopy copyAttributeValue(const Element& element, std::string_view attribute) override {
        const auto info = lookup(element);
        if (!info) return {axerr::invalidElement, std::nullopt};
        if (info->object == nullptr) return {axerr::cannotComplete, std::nullopt};
        useTimeout(info->timeoutMs);
        AtspiAccessible* o = info->object;

        if (attribute == "AXWindows") {
            if (!info->application) return {axerr::attributeUnsupported, std::nullopt};
            return childList(*info);
        }
        if (attribute == "AXChildren") return childList(*info);
        if (attribute == "AXManualAccessibility")
            return {axerr::attributeUnsupported, std::nullopt};
        if (attribute == "AXRole" || attribute == "AXSubrole") {
            Error error;
            const AtspiRole role = atspi_accessible_get_role(o, error.out());
            if (error) return {axerr::cannotComplete, std::nullopt};
            const AXRoleNames names = axRoleForAtspiRole(static_cast<int>(role));
            const std::string_view v = attribute == "AXRole" ? names.role : names.subrole;
            if (v.empty()) return {axerr::noValue, std::nullopt};
            return {axerr::success, AXValue::makeText(std::string(v))};
        }
        if (attribute == "AXTitle" || attribute == "AXDescription") {
            Error error;
            std::string text = takeString(attribute == "AXTitle"
                                              ? atspi_accessible_get_name(o, error.out())
                                              : atspi_accessible_get_description(o, error.out()));
            if (error) return {axerr::cannotComplete, std::nullopt};
            return {axerr::success, AXValue::makeText(std::move(text))};
        }
        if (attribute == "AXValue") return valueOf(o);
        if (attribute == "AXDOMClassList" || attribute == "AXDOMIdentifier") {
            Error error;
            GHashTable* attrs = atspi_accessible_get_attributes(o, error.out());
            if (error || attrs == nullptr) {
                if (attrs != nullptr) g_hash_table_unref(attrs);
                return {axerr::cannotComplete, std::nullopt};
            }
            AXCopy out = domAttribute(attrs, attribute);
            g_hash_table_unref(attrs);
            return out;
        }
        return {axerr::attributeUnsupported, std::nullopt};
    }

    AXCopy copyMultipleAttributeValues(const Element& element,
                                       const std::vector<std::string>& attributes) override {
        const auto info = lookup(element);
        if (!info) return {axerr::invalidElement, std::nullopt};
        if (info->object == nullptr) return {axerr::cannotComplete, std::nullopt};
        // The role tells whether the element is still there; when it is not, the request as a
        // whole fails, as the platform's several-attribute request does.
        AXRoleNames roleNames;
        {
            useTimeout(info->timeoutMs);
            Error error;
            const AtspiRole role = atspi_accessible_get_role(info->object, error.out());
            if (error) return {axerr::cannotComplete, std::nullopt};
            roleNames = axRoleForAtspiRole(static_cast<int>(role));
        }
        GHashTable* attrs = nullptr;
        bool attrsRead = false;
        std::vector<AXValue> items;
        items.reserve(attributes.size());
        for (const auto& name : attributes) {
            if (name == "AXRole" || name == "AXSubrole") {
                const std::string_view v = name == "AXRole" ? roleNames.role : roleNames.subrole;
                items.push_back(v.empty() ? AXValue{} : AXValue::makeText(std::string(v)));
                continue;
            }
            if (name == "AXDOMClassList" || name == "AXDOMIdentifier") {
                // One request for both.
                if (!attrsRead) {
                    attrsRead = true;
                    useTimeout(info->timeoutMs);
                    Error error;
                    attrs = atspi_accessible_get_attributes(info->object, error.out());
                    if (error && attrs != nullptr) {
                        g_hash_table_unref(attrs);
                        attrs = nullptr;
                    }
                }
                AXCopy v = attrs != nullptr ? domAttribute(attrs, name) : AXCopy{};
                items.push_back(v.get() != nullptr ? std::move(*v.value) : AXValue{});
                continue;
            }
            AXCopy v = copyAttributeValue(element, name);
            items.push_back(v.get() != nullptr ? std::move(*v.value) : AXValue{});
        }
        if (attrs != nullptr) g_hash_table_unref(attrs);
        return {axerr::success, AXValue::makeList(std::move(items))};
    }

    AXResult setAttributeValue(const Element& element, std::string_view, const AXValue&) override {
        const auto info = lookup(element);
        if (!info) return axerr::invalidElement;
        if (info->object == nullptr) return axerr::cannotComplete;
        // Nothing here can be set, "AXManualAccessibility" included (see the header).
        return axerr::attributeUnsupported;
    }

  protected:
    void release(ElementHandle handle) noexcept override {
        AtspiAccessible* object = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = handles_.find(handle);
            if (it == handles_.end()) return;
            object = it->second.object;
            handles_.erase(it);
        }
        if (object != nullptr) g_object_unref(object);
    }

  private:
    struct Info {
        AtspiAccessible* object = nullptr;  // owned reference; null: no such application
        int timeoutMs = -1;                 // -1: the library's default
        bool application = false;
    };

    Element newHandle(Info info) {
        std::lock_guard<std::mutex> lock(mutex_);
        const ElementHandle h = nextHandle_++;
        handles_.emplace(h, info);
        return Element(this, h);
    }

    std::optional<Info> lookup(const Element& element) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = handles_.find(element.handle());
        if (it == handles_.end()) return std::nullopt;
        return it->second;
    }

    static void useTimeout(int ms) {
        if (ms > 0) {
            atspi_set_timeout(ms, ms);
        } else {
            atspi_set_timeout(DEFAULT_TIMEOUT_MS, DEFAULT_STARTUP_TIMEOUT_MS);
        }
    }

    // Signals queue up on the bus connections while nobody runs a GLib loop; hand them to
    // libatspi so they neither pile up nor get answered late.
    static void drainEvents() {
        for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
        }
    }

    AXCopy childList(const Info& info) {
        Error error;
        const gint n = atspi_accessible_get_child_count(info.object, error.out());
        if (error || n < 0) return {axerr::cannotComplete, std::nullopt};
        std::vector<AXValue> items;
        items.reserve(static_cast<std::size_t>(n));
        for (gint i = 0; i < n; ++i) {
            Error childError;
            AtspiAccessible* child =
                atspi_accessible_get_child_at_index(info.object, i, childError.out());
            if (child == nullptr) continue;  // went away between the count and the read
            items.push_back(AXValue::makeElement(newHandle(Info{child, info.timeoutMs, false})));
        }
        return {axerr::success, AXValue::makeList(std::move(items))};
    }

    static AXCopy valueOf(AtspiAccessible* o) {
        if (AtspiText* text = atspi_accessible_get_text_iface(o); text != nullptr) {
            Error error;
            const gint count = atspi_text_get_character_count(text, error.out());
            std::optional<std::string> s;
            if (!error) {
                std::string t = takeString(atspi_text_get_text(text, 0, count, error.out()));
                if (!error) s = std::move(t);
            }
            g_object_unref(text);
            if (!s) return {axerr::cannotComplete, std::nullopt};
            return {axerr::success, AXValue::makeText(std::move(*s))};
        }
        if (AtspiValue* value = atspi_accessible_get_value_iface(o); value != nullptr) {
            Error error;
            const gdouble v = atspi_value_get_current_value(value, error.out());
            g_object_unref(value);
            if (error) return {axerr::cannotComplete, std::nullopt};
            return {axerr::success, AXValue::makeNumber(v)};
        }
        return {axerr::noValue, std::nullopt};
    }

    static AXCopy domAttribute(GHashTable* attrs, std::string_view attribute) {
        const bool classes = attribute == "AXDOMClassList";
        const auto* v =
            static_cast<const gchar*>(g_hash_table_lookup(attrs, classes ? "class" : "id"));
        if (v == nullptr) return {axerr::noValue, std::nullopt};
        if (!classes) return {axerr::success, AXValue::makeText(v)};
        std::vector<AXValue> items;
        for (auto& c : domClassList(v))
            items.push_back(AXValue::makeText(std::move(c)));
        return {axerr::success, AXValue::makeList(std::move(items))};
    }

    void forgetApplications() {
        for (auto& [pid, app] : applications_)
            g_object_unref(app);
        applications_.clear();
    }

    // The bundle identifiers of the applications listed, by process ID.
    std::map<std::int32_t, std::optional<std::string>> identities_;
    // The applications of the last listing, by process ID (owned references).
    std::map<std::int32_t, AtspiAccessible*> applications_;
    std::mutex mutex_;  // guards the handle table only; libatspi is used from one thread
    std::unordered_map<ElementHandle, Info> handles_;
    ElementHandle nextHandle_ = 1;
    DBusConnection* session_ = nullptr;  // shared by libdbus; kept for the life of the process
    bool initTried_ = false;
    bool initialised_ = false;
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
