// The speaker walk over random simulated trees (shared and cyclic subtrees, attributes of
// every kind, failing and slow requests, visit limits) on a clock that advances with every
// request, as a real one does: bounded records and visits, a next visit limit of at least one, each
// a well-formed JSON array whose parent comes before it, no request once the clock has passed the
// deadline, a bounded web-area search, and every element handle given back.

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "core/Unicode.h"
#include "platform/sim/SimAccessibility.h"
#include "platform/sim/VirtualDispatch.h"
#include "speakers/AccessibilityWalk.h"

using namespace kelvora;

namespace {

// Forwards to the simulation, advancing the wall clock and counting requests.
class TimedAccessibility final : public Accessibility {
  public:
    // Each request costs `requestNanos` of wall-clock time (an IPC round trip), plus whatever
    // the simulated element takes.
    TimedAccessibility(SimAccessibility& sim, Nanos requestNanos)
        : sim_(sim), requestNanos_(requestNanos) {}

    Nanos elapsed = 0;
    std::size_t requests = 0;
    bool pastDeadline = false;  // set once the walk's clock has read the deadline or later

    bool isProcessTrusted() override { return sim_.isProcessTrusted(); }
    std::vector<RunningApplication> runningApplications() override {
        return sim_.runningApplications();
    }
    Element createApplication(std::int32_t pid) override { return sim_.createApplication(pid); }
    AXResult setMessagingTimeout(const Element& e, float seconds) override {
        return sim_.setMessagingTimeout(e, seconds);
    }
    AXCopy copyAttributeValue(const Element& e, std::string_view attribute) override {
        return timed([&] { return sim_.copyAttributeValue(e, attribute); });
    }
    AXCopy copyMultipleAttributeValues(const Element& e,
                                       const std::vector<std::string>& attributes) override {
        return timed([&] { return sim_.copyMultipleAttributeValues(e, attributes); });
    }
    AXResult setAttributeValue(const Element& e, std::string_view attribute,
                               const AXValue& value) override {
        return sim_.setAttributeValue(e, attribute, value);
    }

  protected:
    void release(ElementHandle) noexcept override {}  // elements belong to the simulation

  private:
    template <typename F>
    AXCopy timed(F&& f) {
        FUZZ_CHECK(!pastDeadline);
        ++requests;
        const Nanos before = sim_.spentNanos();
        AXCopy c = f();
        elapsed += requestNanos_ + (sim_.spentNanos() - before);
        return c;
    }

    SimAccessibility& sim_;
    Nanos requestNanos_;
};

nlohmann::json attributeValue(fuzz::Input& in, int nesting = 0) {
    static const char* words[] = {"AXStaticText", "AXWebArea", "AXGroup", "AXWindow",
                                  "speaker",      "Ana",       "",        "AXButton"};
    switch (in.below(9)) {
        case 0:
        case 1:
            return in.pick(words);
        case 2: {
            // Long texts, to meet the length rule (user-perceived characters, not bytes).
            std::string unit = in.text(4);
            std::string s;
            for (int n = static_cast<int>(in.range(0, 250)); n > 0; --n)
                s += unit;
            return s;  // texts from other processes need not be valid UTF-8
        }
        case 3:
            return in.text(40);
        case 4:
            return in.flag();
        case 5:
            return in.flag() ? nlohmann::json(in.number()) : nlohmann::json(in.range(-3, 3));
        case 6:
            return nullptr;
        case 7: {
            nlohmann::json list = nlohmann::json::array();
            for (int n = static_cast<int>(in.range(0, 4)); n > 0 && nesting < 3; --n)
                list.push_back(attributeValue(in, nesting + 1));
            return list;
        }
        default:
            return nlohmann::json{{"error", in.flag()
                                                ? axerr::cannotComplete
                                                : static_cast<int>(in.integral<std::int16_t>())}};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    auto dispatch = VirtualDispatch::make();
    SimAccessibility sim(dispatch);

    // Nodes first, then children by index: any node may be the child of any, itself included.
    std::vector<std::shared_ptr<SimNode>> nodes(1 + in.below(48));
    for (auto& n : nodes)
        n = std::make_shared<SimNode>();
    for (auto& n : nodes) {
        for (const auto& name : nodeAttributes())
            if (in.below(3) != 0) n->attributes[name] = attributeValue(in);
        for (int k = static_cast<int>(in.range(0, 4)); k > 0; --k)
            n->children.push_back(nodes[in.below(static_cast<std::uint32_t>(nodes.size()))]);
        if (n->children.empty() && in.below(8) == 0)
            n->attributes["AXChildren"] = attributeValue(in);
        switch (in.below(6)) {
            case 0:
                n->multipleCount = in.below(9);
                break;
            case 1:
                n->multipleResult = in.flag() ? axerr::cannotComplete : axerr::failure;
                break;
            default:
                break;
        }
        if (in.below(6) == 0) n->delay = in.below(200) * NANOS_PER_MILLI;
    }
    SimApplication app;
    app.pid = 100;
    app.windows.push_back(nodes[0]);
    if (in.flag()) app.windows.push_back(nodes[in.below(static_cast<std::uint32_t>(nodes.size()))]);
    if (in.below(4) == 0) app.windowsResult = axerr::cannotComplete;
    sim.addApplication(app);

    static const Nanos requestCosts[] = {20 * 1000, 100 * 1000, 1000 * 1000};
    TimedAccessibility ax(sim, in.pick(requestCosts));
    {
        const Element application = ax.createApplication(app.pid);
        if (in.flag()) ax.setMessagingTimeout(application, static_cast<float>(in.range(0, 8)) / 4);
        AXCopy windowsAnswer = ax.copyAttributeValue(application, "AXWindows");
        auto windows = takeElements(windowsAnswer.get());
        const auto limit = std::chrono::milliseconds(in.range(0, 300));
        for (auto& window : windows) {
            const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(1000));
            Walk walk;
            walk.accessibility = &ax;
            walk.deadline = start + limit;
            if (in.flag()) walk.maxVisits = static_cast<std::size_t>(in.range(0, 64));
            walk.clock = [&ax, &walk, start] {
                // The clock's own unit: microseconds on Apple, nanoseconds on Linux.
                const auto now =
                    start + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                std::chrono::nanoseconds(ax.elapsed));
                if (now >= walk.deadline) ax.pastDeadline = true;
                return now;
            };
            ax.elapsed = 0;
            ax.pastDeadline = false;
            walk.visit(window, -1, 0);
            ax.pastDeadline = false;

            FUZZ_CHECK(walk.nodes.size() <= WALK_MAX_NODES);
            FUZZ_CHECK(walk.visits <= walk.maxVisits && walk.nodes.size() <= walk.visits);
            const std::size_t next =
                nextVisitLimit(walk, std::chrono::nanoseconds(ax.elapsed), limit);
            FUZZ_CHECK(next >= 1 && (walk.timedOut || next >= walk.maxVisits));
            for (std::size_t i = 0; i < walk.nodes.size(); ++i) {
                const std::string& record = walk.nodes[i];
                FUZZ_CHECK(fuzz::validUtf8(record));
                const auto j = nlohmann::json::parse(record);
                FUZZ_CHECK(j.is_array() && j.size() == 8);
                const auto parent = j[0].get<std::int64_t>();
                FUZZ_CHECK(parent >= -1 && parent < static_cast<std::int64_t>(i));
                for (std::size_t k = 1; k < 8; ++k) {
                    FUZZ_CHECK(j[k].is_string());
                    if (k != 6)
                        FUZZ_CHECK(graphemeCount(j[k].get<std::string>()) <= TEXT_MAX_GRAPHEMES);
                }
            }

            const std::size_t before = ax.requests;
            webArea(ax, std::move(window));
            FUZZ_CHECK(ax.requests - before <= 2 * WEB_AREA_BUDGET);
        }
    }
    FUZZ_CHECK(sim.liveHandles() == 0);
    for (auto& n : nodes)
        n->children.clear();  // break the cycles
    return 0;
}
