#include "speakers/WebAccessibility.h"

#include <iterator>

namespace kelvora {

std::set<std::int32_t>& enabledBrowsers() {
    static auto* set = new std::set<std::int32_t>;
    return *set;
}

void enableWebAccessibility(Accessibility& ax, const Element& application, std::int32_t pid) {
    auto& enabled = enabledBrowsers();
    if (enabled.count(pid)) return;
    // On before we came: leave it to its owner, also at the end.
    if (isTrue(ax.copyAttributeValue(application, AX_MANUAL_ACCESSIBILITY).get())) return;
    if (ax.setAttributeValue(application, AX_MANUAL_ACCESSIBILITY, AXValue::makeBoolean(true)) !=
        axerr::success)
        return;
    enabled.insert(pid);
}

void restoreWebAccessibility(Accessibility* ax) {
    auto& enabled = enabledBrowsers();
    if (ax != nullptr) {
        for (const std::int32_t pid : enabled) {
            const Element app = ax->createApplication(pid);
            ax->setAttributeValue(app, AX_MANUAL_ACCESSIBILITY, AXValue::makeBoolean(false));
        }
    }
    enabled.clear();
}

void pruneEnabledBrowsers(const std::set<std::int32_t>& running) {
    auto& enabled = enabledBrowsers();
    for (auto it = enabled.begin(); it != enabled.end();) {
        it = running.count(*it) ? std::next(it) : enabled.erase(it);
    }
}

}  // namespace kelvora
