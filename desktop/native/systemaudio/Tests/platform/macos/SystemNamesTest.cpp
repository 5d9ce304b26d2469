// The accessibility names portable code writes down, against the system's own constants. The
// SDK gives these as constant CFStrings, which cannot be compared while compiling (the
// numeric values and C-string keys are checked in platform/macos/MacPlatformConstants.mm),
// so they are compared here, in the test program the Mac runs.

#include <ApplicationServices/ApplicationServices.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/Accessibility.h"

namespace kelvora {
namespace {

std::string utf8(CFStringRef text) {
    char buffer[256] = {};
    if (!CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8)) return "?";
    return buffer;
}

TEST(SystemNames, AccessibilityNamesAreTheSystems) {
    const struct {
        std::string_view ours;
        CFStringRef system;
    } cases[] = {
        {axattr::role, kAXRoleAttribute},       {axattr::subrole, kAXSubroleAttribute},
        {axattr::title, kAXTitleAttribute},     {axattr::description, kAXDescriptionAttribute},
        {axattr::value, kAXValueAttribute},     {axattr::children, kAXChildrenAttribute},
        {axattr::windows, kAXWindowsAttribute}, {axrole::staticText, kAXStaticTextRole},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(c.ours), utf8(c.system));
}

}  // namespace
}  // namespace kelvora
