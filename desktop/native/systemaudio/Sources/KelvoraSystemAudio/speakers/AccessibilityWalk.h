#pragma once
// Turns the accessibility tree under one element into a flat list of node records (small
// JSON arrays) at bounded cost, and finds the web area inside a browser window.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/Accessibility.h"

namespace kelvora {

using WallClock = std::function<std::chrono::system_clock::time_point()>;
// True once the reader is ending: whatever it was reading is left at once.
using StopCheck = std::function<bool()>;

inline constexpr std::size_t WALK_MAX_NODES = 4000;
inline constexpr std::size_t WALK_MAX_DEPTH = 80;
inline constexpr std::size_t WEB_AREA_BUDGET = 400;
// Longer texts (in user-perceived characters) are dropped whole, not shortened.
inline constexpr std::size_t TEXT_MAX_GRAPHEMES = 240;

// The seven attributes read from every visited element, in record order.
const std::vector<std::string>& nodeAttributes();

// A string of at most TEXT_MAX_GRAPHEMES user-perceived characters; anything else is "".
std::string textByRule(const AXValue* value);
// A list of strings joined with single spaces; anything else is "". No length limit.
std::string classesText(const AXValue* value);

// "AXChildren" as a list of elements; empty when the read fails or gives anything else.
std::vector<Element> children(Accessibility& ax, const Element& element);

// The first element with the role "AXWebArea" in breadth-first order from `root` (the root
// included), looking at no more than WEB_AREA_BUDGET elements; an empty Element if none (also
// when `stopped` says so before the search is done).
Element webArea(Accessibility& ax, Element root, const StopCheck& stopped = {});

// One walk: the records made so far and the wall-clock instant after which no element is
// visited.
struct Walk {
    Accessibility* accessibility = nullptr;
    WallClock clock;
    std::chrono::system_clock::time_point deadline;
    // Looked at with the deadline: once it says stop, no element is visited either, so a
    // large tree never holds up the end of the watcher by more than one element's requests.
    StopCheck stopped;
    // The most elements this walk visits (records or not). A reader that keeps the cut of one
    // walk of a window for the next (nextVisitLimit) reads an unchanged tree the same way each
    // time, where the deadline alone would cut it wherever the time happened to run out.
    std::size_t maxVisits = std::numeric_limits<std::size_t>::max();
    std::vector<std::string> nodes;
    std::size_t visits = 0;  // elements visited so far
    bool timedOut = false;   // an element was left unvisited because the deadline had passed

    // Records the element and its descendants, depth first. Elements without text of their
    // own are not recorded; their descendants hang on `parent`.
    void visit(const Element& element, std::int64_t parent, std::size_t depth);
};

// The visit limit for the next walk of the same window, after `walk` took `elapsed` of its
// `timeLimit`: cut by the deadline, three quarters of what it reached, so the next one ends
// ahead of it; its limit reached in less than half the time, half as many again; else the same.
// Always at least one.
std::size_t nextVisitLimit(const Walk& walk, std::chrono::nanoseconds elapsed,
                           std::chrono::nanoseconds timeLimit);

}  // namespace kelvora
