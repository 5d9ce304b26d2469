#include "platform/sim/SimAccessibility.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <thread>

#include "core/Events.h"
#include "core/JsonLine.h"
#include "platform/sim/VirtualDispatch.h"

namespace kelvora {

namespace {

AXResult errorCode(const ScenarioNode& node) {
    node.allowOnly({"error"});
    const auto code = node.require("error").asInt(INT32_MIN, INT32_MAX);
    if (code == 0) node.require("error").fail("an error code is not 0");
    return static_cast<AXResult>(code);
}

// An attribute value of the scenario form; fails on anything else.
void checkValue(const ScenarioNode& node, bool inList) {
    const auto& j = node.json();
    if (j.is_string() || j.is_boolean() || j.is_number() || j.is_null()) {
        if (j.is_number()) node.asNumber();
        return;
    }
    if (j.is_array()) {
        for (const auto& item : node.items())
            checkValue(item, true);
        return;
    }
    if (j.is_object() && !inList) {
        errorCode(node);
        return;
    }
    node.fail(inList ? "expected a string, a boolean, a number, null or an array"
                     : "expected a string, a boolean, a number, null, an array or {\"error\": "
                       "<code>}");
}

Nanos secondsToNanos(float seconds) {
    return static_cast<Nanos>(std::llround(static_cast<double>(seconds) * 1e9));
}

AXValue itemOf(const nlohmann::json& v) {
    if (v.is_string()) return AXValue::makeText(v.get<std::string>());
    if (v.is_boolean()) return AXValue::makeBoolean(v.get<bool>());
    if (v.is_number()) return AXValue::makeNumber(v.get<double>());
    if (v.is_array()) {
        std::vector<AXValue> items;
        for (const auto& i : v)
            items.push_back(itemOf(i));
        return AXValue::makeList(std::move(items));
    }
    return AXValue{};  // null, errors: a value of no usable kind
}

}  // namespace

SimAccessibility::SimAccessibility(std::shared_ptr<Dispatch> dispatch)
    : dispatch_(std::move(dispatch)),
      virtualTime_(dynamic_cast<VirtualDispatch*>(dispatch_.get()) != nullptr),
      start_(dispatch_->now()),
      trust_{{0, true}} {}

SimAccessibility::SimAccessibility(const Scenario& scenario, std::shared_ptr<Dispatch> dispatch)
    : SimAccessibility(std::move(dispatch)) {
    auto section = scenario.section("accessibility");
    if (!section) return;
    section->allowOnly({"trusted", "applications", "writeLog"});
    if (auto t = section->get("trusted")) {
        if (t->json().is_boolean()) {
            trust_ = {{0, t->asBool()}};
        } else if (t->isArray()) {
            trust_.clear();
            for (const auto& point : t->items()) {
                point.allowOnly({"at", "value"});
                const auto at = point.require("at");
                const Nanos when = at.asSecondsNanos();
                if (!trust_.empty() && when < trust_.back().at)
                    at.fail("times must not go backwards");
                trust_.push_back({when, point.require("value").asBool()});
            }
        } else {
            t->fail("expected true, false or an array of {\"at\", \"value\"}");
        }
    }
    if (auto apps = section->get("applications")) {
        for (const auto& a : apps->items()) {
            a.allowOnly(
                {"pid", "bundle", "from", "until", "windows", "delay", "manualAccessibility"});
            SimApplication app;
            app.pid = static_cast<std::int32_t>(a.require("pid").asInt(INT32_MIN, INT32_MAX));
            if (auto b = a.get("bundle"); b && !b->isNull()) app.bundle = b->asString();
            if (auto f = a.get("from")) app.from = f->asSecondsNanos();
            if (auto u = a.get("until")) {
                app.until = u->asSecondsNanos();
                if (*app.until <= app.from) u->fail("must come after \"from\"");
            }
            if (auto w = a.get("windows")) {
                if (w->isObject()) {
                    app.windowsResult = errorCode(*w);
                } else {
                    for (const auto& e : w->items())
                        app.windows.push_back(parseElement(e));
                }
            }
            if (auto d = a.get("delay")) app.delay = d->asSecondsNanos();
            if (auto m = a.get("manualAccessibility")) {
                m->allowOnly({"value", "readable", "settable"});
                if (manual_.count(app.pid))
                    m->fail("given more than once for pid " + std::to_string(app.pid));
                SimManualAccessibility s;
                s.value = m->boolean("value", false);
                s.readable = m->boolean("readable", true);
                s.settable = m->boolean("settable", true);
                manual_[app.pid] = s;
            }
            apps_.push_back(std::move(app));
        }
    }
    if (auto log = section->get("writeLog")) writeLog_ = log->asString();
}

SimAccessibility::~SimAccessibility() = default;

std::shared_ptr<SimNode> SimAccessibility::parseElement(const ScenarioNode& node) {
    if (!node.isObject()) node.fail("expected an element (an object)");
    auto out = std::make_shared<SimNode>();
    bool explicitChildren = false;
    for (auto it = node.json().begin(); it != node.json().end(); ++it) {
        const std::string& key = it.key();
        const ScenarioNode member = *node.get(key);
        if (key == "children") {
            for (const auto& c : member.items())
                out->children.push_back(parseElement(c));
        } else if (key == "multiple") {
            if (member.isObject()) {
                out->multipleResult = errorCode(member);
            } else {
                out->multipleCount = static_cast<std::size_t>(member.asInt(0, 64));
            }
        } else if (key == "delay") {
            out->delay = member.asSecondsNanos();
        } else if (key.rfind("AX", 0) == 0) {
            checkValue(member, false);
            if (key == "AXChildren") explicitChildren = true;
            out->attributes[key] = member.json();
        } else {
            member.fail("unknown member \"" + key +
                        "\" (known: children, multiple, delay and attribute names starting "
                        "with AX)");
        }
    }
    if (explicitChildren && !out->children.empty())
        node.fail("give either \"children\" or \"AXChildren\", not both");
    return out;
}

// ---- knobs and counters -------------------------------------------------------------------

void SimAccessibility::setTrusted(bool trusted) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    trust_ = {{0, trusted}};
}

SimApplication& SimAccessibility::addApplication(SimApplication app) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    apps_.push_back(std::move(app));
    return apps_.back();
}

void SimAccessibility::quit(std::int32_t pid) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    const Nanos t = elapsed();
    for (auto& a : apps_) {
        if (a.pid == pid && a.from <= t && (!a.until || t < *a.until)) a.until = t;
    }
}

SimManualAccessibility& SimAccessibility::manualAccessibility(std::int32_t pid) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return manual_[pid];
}

std::size_t SimAccessibility::liveHandles() const {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return handles_.size();
}

std::size_t SimAccessibility::handlesCreated() const {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return created_;
}

Nanos SimAccessibility::spentNanos() const {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return spent_;
}

std::vector<SimRequest> SimAccessibility::requests() const {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return requests_;
}

void SimAccessibility::clearRequests() {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    requests_.clear();
}

// ---- internals ----------------------------------------------------------------------------

Nanos SimAccessibility::elapsed() const {
    const Nanos now = dispatch_->now();
    return now > start_ ? now - start_ : 0;
}

bool SimAccessibility::trustedNow() const {
    const Nanos t = elapsed();
    bool trusted = false;  // before the first point of a timeline
    for (const auto& p : trust_) {
        if (p.at > t) break;
        trusted = p.value;
    }
    return trusted;
}

bool SimAccessibility::applicationEnded(std::int32_t pid) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return runningEntry(pid) == nullptr;
}

SimApplication* SimAccessibility::runningEntry(std::int32_t pid) {
    const Nanos t = elapsed();
    for (auto& a : apps_) {
        if (a.pid == pid && a.from <= t && (!a.until || t < *a.until)) return &a;
    }
    return nullptr;
}

Element SimAccessibility::newHandle(HandleInfo info) {
    const ElementHandle h = nextHandle_++;
    handles_.emplace(h, std::move(info));
    ++created_;
    return Element(this, h);
}

void SimAccessibility::spend(Nanos nanos) {
    spent_ += nanos;
    if (!virtualTime_ && nanos > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(nanos));
}

AXResult SimAccessibility::begin(const HandleInfo& h, Nanos delay) {
    if (!trustedNow()) return axerr::apiDisabled;
    if (runningEntry(h.pid) == nullptr)
        return h.node ? axerr::invalidElement : axerr::cannotComplete;
    if (h.timeout && delay > *h.timeout) {
        spend(*h.timeout);
        return axerr::cannotComplete;
    }
    spend(delay);
    return axerr::success;
}

AXCopy SimAccessibility::valueOf(const nlohmann::json& v) {
    AXCopy out;
    if (v.is_object()) {
        out.result = static_cast<AXResult>(v.value("error", axerr::failure));
        return out;
    }
    out.result = axerr::success;
    if (!v.is_null()) out.value = itemOf(v);
    return out;
}

void SimAccessibility::record(SimRequest r) {
    if (r.op == SimRequest::Op::write && !writeLog_.empty()) {
        std::string line;
        JsonLine(line)
            .beginObject()
            .member("pid", r.pid)
            .member("attribute", r.attribute)
            .raw("value", r.value ? (*r.value ? "true" : "false") : "null")
            .member("result", r.result)
            .endObject();
        line += '\n';
        const int fd = ::open(writeLog_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            writeAll(fd, line.data(), line.size());
            ::close(fd);
        }
    }
    requests_.push_back(std::move(r));
}

// ---- the seam -----------------------------------------------------------------------------

bool SimAccessibility::isProcessTrusted() {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return trustedNow();
}

std::vector<RunningApplication> SimAccessibility::runningApplications() {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    const Nanos t = elapsed();
    std::vector<RunningApplication> out;
    for (const auto& a : apps_) {
        if (a.from <= t && (!a.until || t < *a.until)) out.push_back({a.bundle, a.pid});
    }
    return out;
}

Element SimAccessibility::createApplication(std::int32_t pid) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return newHandle({pid, nullptr, std::nullopt});
}

AXResult SimAccessibility::setMessagingTimeout(const Element& element, float seconds) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    auto it = handles_.find(element.handle());
    if (it == handles_.end()) return axerr::invalidElement;
    // Zero or less goes back to the system's default, which we treat as no limit.
    if (seconds > 0) {
        it->second.timeout = secondsToNanos(seconds);
    } else {
        it->second.timeout.reset();
    }
    if (!it->second.node) {
        SimRequest r;
        r.op = SimRequest::Op::timeout;
        r.pid = it->second.pid;
        record(std::move(r));
    }
    return axerr::success;
}

AXCopy SimAccessibility::copyAttributeValue(const Element& element, std::string_view attribute) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    auto it = handles_.find(element.handle());
    if (it == handles_.end()) return {axerr::invalidElement, std::nullopt};
    const HandleInfo h = it->second;
    const auto children = [&](const std::vector<std::shared_ptr<SimNode>>& nodes) {
        std::vector<AXValue> items;
        items.reserve(nodes.size());
        for (const auto& n : nodes)
            items.push_back(AXValue::makeElement(newHandle({h.pid, n, h.timeout})));
        return AXCopy{axerr::success, AXValue::makeList(std::move(items))};
    };

    if (!h.node) {
        SimApplication* app = runningEntry(h.pid);
        AXCopy out;
        out.result = begin(h, app ? app->delay : 0);
        if (out.result == axerr::success) {
            if (attribute == "AXWindows") {
                out = app->windowsResult != axerr::success
                          ? AXCopy{app->windowsResult, std::nullopt}
                          : children(app->windows);
            } else if (attribute == AX_MANUAL_ACCESSIBILITY) {
                const auto& m = manual_[h.pid];
                out = m.readable ? AXCopy{axerr::success, AXValue::makeBoolean(m.value)}
                                 : AXCopy{axerr::attributeUnsupported, std::nullopt};
            } else {
                out.result = axerr::attributeUnsupported;
            }
        }
        SimRequest r;
        r.op = SimRequest::Op::read;
        r.pid = h.pid;
        r.attribute = std::string(attribute);
        r.result = out.result;
        record(std::move(r));
        return out;
    }

    if (const AXResult r = begin(h, h.node->delay); r != axerr::success) return {r, std::nullopt};
    if (auto a = h.node->attributes.find(attribute); a != h.node->attributes.end())
        return valueOf(a->second);
    if (attribute == "AXChildren") return children(h.node->children);
    return {axerr::noValue, std::nullopt};
}

AXCopy SimAccessibility::copyMultipleAttributeValues(const Element& element,
                                                     const std::vector<std::string>& attributes) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    auto it = handles_.find(element.handle());
    if (it == handles_.end()) return {axerr::invalidElement, std::nullopt};
    const HandleInfo h = it->second;
    SimApplication* app = h.node ? nullptr : runningEntry(h.pid);
    if (const AXResult r = begin(h, h.node ? h.node->delay : (app ? app->delay : 0));
        r != axerr::success) {
        return {r, std::nullopt};
    }
    if (h.node && h.node->multipleResult != axerr::success)
        return {h.node->multipleResult, std::nullopt};

    std::vector<AXValue> items;
    items.reserve(attributes.size());
    for (const auto& name : attributes) {
        if (!h.node) {
            items.emplace_back();
            continue;
        }
        auto a = h.node->attributes.find(name);
        if (a != h.node->attributes.end()) {
            items.push_back(itemOf(a->second));
        } else if (name == "AXChildren") {
            std::vector<AXValue> kids;
            for (const auto& n : h.node->children)
                kids.push_back(AXValue::makeElement(newHandle({h.pid, n, h.timeout})));
            items.push_back(AXValue::makeList(std::move(kids)));
        } else {
            items.emplace_back();  // the platform's "no value" marker: of no usable kind
        }
    }
    if (h.node && h.node->multipleCount) items.resize(*h.node->multipleCount);
    return {axerr::success, AXValue::makeList(std::move(items))};
}

AXResult SimAccessibility::setAttributeValue(const Element& element, std::string_view attribute,
                                             const AXValue& value) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    auto it = handles_.find(element.handle());
    if (it == handles_.end()) return axerr::invalidElement;
    const HandleInfo h = it->second;
    SimApplication* app = h.node ? nullptr : runningEntry(h.pid);
    AXResult result = begin(h, h.node ? h.node->delay : (app ? app->delay : 0));
    if (result == axerr::success) {
        if (h.node || attribute != AX_MANUAL_ACCESSIBILITY) {
            result = axerr::attributeUnsupported;
        } else if (value.kind != AXValue::Kind::boolean) {
            result = axerr::illegalArgument;
        } else if (auto& m = manual_[h.pid]; !m.settable) {
            result = axerr::attributeUnsupported;
        } else {
            m.value = value.boolean;
        }
    }
    SimRequest r;
    r.op = SimRequest::Op::write;
    r.pid = h.pid;
    r.attribute = std::string(attribute);
    if (value.kind == AXValue::Kind::boolean) r.value = value.boolean;
    r.result = result;
    record(std::move(r));
    return result;
}

void SimAccessibility::release(ElementHandle handle) noexcept {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    handles_.erase(handle);
}

}  // namespace kelvora
