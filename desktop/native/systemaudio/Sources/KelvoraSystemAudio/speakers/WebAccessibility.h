#pragma once
// The web-accessibility switch ("AXManualAccessibility") of Chromium-family browsers: we
// turn it on before looking for a Meet window's web area, remember the browsers we turned
// on ourselves, and turn exactly those off again on the way out. Main queue only.

#include <cstdint>
#include <set>

#include "platform/Accessibility.h"

namespace kelvora {

// Process IDs of the browsers we switched on and have not switched back.
std::set<std::int32_t>& enabledBrowsers();

// Switches the browser on unless we did already or it was on before. A failed write
// records nothing, so the next Meet window of that browser tries again.
void enableWebAccessibility(Accessibility& ax, const Element& application, std::int32_t pid);

// Switches every recorded browser off (results ignored, no retry) and forgets them all.
// With no accessibility seam there is nothing to switch.
void restoreWebAccessibility(Accessibility* ax);

// Forgets recorded browsers that are not among `running` (they quit: nothing to restore).
void pruneEnabledBrowsers(const std::set<std::int32_t>& running);

}  // namespace kelvora
