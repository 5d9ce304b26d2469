#pragma once
// Simulated accessibility: trust and running applications over time, each application's
// windows as element trees whose attributes may be of any kind, fail, or take longer than
// the messaging timeout, and the web-accessibility switch of each process. It counts the
// element handles it has handed out and not had back, so tests can prove none leaks.
//
// Scenario section (times are seconds from the start of the run):
//
//   "accessibility": {
//     "trusted": true,                      or [ {"at": 0, "value": false}, {"at": 2, "value":
//     true} ] "applications": [ {
//         "pid": 812, "bundle": "us.zoom.xos",          bundle null or missing: none
//         "from": 0, "until": 5,                        running from/until (default: always)
//         "windows": [ <element>, ... ],                its "AXWindows", or {"error": -25204}
//         "delay": 0.1,                                 each request to the application element
//         "manualAccessibility": {"value": false, "readable": true, "settable": true}
//     } ],
//     "writeLog": "/tmp/writes.jsonl"       every attribute write appended as one JSON line
//   }
//   <element>: { "AXRole": "AXWindow", "AXTitle": "Zoom Meeting", ...,   attributes by name
//                "children": [ <element>, ... ],    its "AXChildren"
//                "multiple": 6 or {"error": -25204}, answer of the several-attribute request
//                "delay": 0.4 }                     seconds each request to it takes
//   An attribute value is a string, a boolean, a number, null (read succeeds with no value),
//   an array (a list of those), or {"error": <code>} (the read fails with that code).

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Accessibility.h"
#include "platform/Dispatch.h"
#include "platform/sim/Scenario.h"

namespace kelvora {

struct SimNode {
    // Attribute values in the scenario's JSON form (see above).
    std::map<std::string, nlohmann::json, std::less<>> attributes;
    // "AXChildren", unless `attributes` holds that name itself.
    std::vector<std::shared_ptr<SimNode>> children;
    // The several-attribute request answers with this many values (missing ones as `other`).
    std::optional<std::size_t> multipleCount;
    AXResult multipleResult = axerr::success;  // non-zero: that request fails
    Nanos delay = 0;                           // each request to this element takes this long
};

struct SimApplication {
    std::int32_t pid = 0;
    std::optional<std::string> bundle;
    Nanos from = 0;              // running from this offset ...
    std::optional<Nanos> until;  // ... until this one (absent: for good)
    std::vector<std::shared_ptr<SimNode>> windows;
    AXResult windowsResult = axerr::success;  // non-zero: reading "AXWindows" fails
    Nanos delay = 0;                          // each request to the application element
};

// The "AXManualAccessibility" switch of one process.
struct SimManualAccessibility {
    bool value = false;
    bool readable = true;
    bool settable = true;
};

// A request made to an application element, as recorded for tests.
struct SimRequest {
    enum class Op { read, write, timeout };
    Op op = Op::read;
    std::int32_t pid = 0;
    std::string attribute;
    std::optional<bool> value;  // a boolean written
    AXResult result = axerr::success;
};

class SimAccessibility final : public Accessibility {
  public:
    // Times are read from `dispatch`, relative to now. On virtual time a slow request only
    // adds to spentNanos(); on real threads it also sleeps that long.
    explicit SimAccessibility(std::shared_ptr<Dispatch> dispatch);
    // Reads the "accessibility" section (absent: trusted, nothing running). Throws
    // ScenarioError.
    SimAccessibility(const Scenario& scenario, std::shared_ptr<Dispatch> dispatch);
    ~SimAccessibility() override;

    // ---- knobs for tests ----
    void setTrusted(bool trusted);  // from now on, replacing any timeline
    SimApplication& addApplication(SimApplication app);
    void quit(std::int32_t pid);  // every running entry of the pid stops now
    SimManualAccessibility& manualAccessibility(std::int32_t pid);
    // Parses one element of the scenario form (for tests that write trees as JSON).
    static std::shared_ptr<SimNode> parseElement(const ScenarioNode& node);

    // ---- what tests look at ----
    std::size_t liveHandles() const;
    std::size_t handlesCreated() const;
    Nanos spentNanos() const;
    std::vector<SimRequest> requests() const;
    void clearRequests();

    // ---- the seam ----
    bool isProcessTrusted() override;
    std::vector<RunningApplication> runningApplications() override;
    Element createApplication(std::int32_t pid) override;
    AXResult setMessagingTimeout(const Element& element, float seconds) override;
    AXCopy copyAttributeValue(const Element& element, std::string_view attribute) override;
    AXCopy copyMultipleAttributeValues(const Element& element,
                                       const std::vector<std::string>& attributes) override;
    AXResult setAttributeValue(const Element& element, std::string_view attribute,
                               const AXValue& value) override;
    // Whether the process no longer runs now (it quit, or its "until" has passed).
    bool applicationEnded(std::int32_t pid) override;

  protected:
    void release(ElementHandle handle) noexcept override;

  private:
    struct HandleInfo {
        std::int32_t pid = 0;
        std::shared_ptr<SimNode> node;  // null: the application element
        std::optional<Nanos> timeout;
    };
    struct TrustPoint {
        Nanos at;
        bool value;
    };

    Nanos elapsed() const;
    bool trustedNow() const;
    SimApplication* runningEntry(std::int32_t pid);
    Element newHandle(HandleInfo info);
    // Checks trust, the handle and the application, and spends the request's time; a
    // non-zero result ends the request.
    AXResult begin(const HandleInfo& h, Nanos delay);
    void spend(Nanos nanos);
    static AXCopy valueOf(const nlohmann::json& v);
    void record(SimRequest r);

    std::shared_ptr<Dispatch> dispatch_;
    bool virtualTime_ = false;
    Nanos start_ = 0;
    mutable std::recursive_mutex mutex_;
    std::vector<TrustPoint> trust_;
    std::deque<SimApplication> apps_;  // stable references for addApplication
    std::map<std::int32_t, SimManualAccessibility> manual_;
    std::unordered_map<ElementHandle, HandleInfo> handles_;
    ElementHandle nextHandle_ = 0x1000;
    std::size_t created_ = 0;
    Nanos spent_ = 0;
    std::vector<SimRequest> requests_;
    std::string writeLog_;
};

}  // namespace kelvora
