#pragma once
// Written from https://developer.apple.com/documentation/applicationservices/axuielement_h.
// Checked against a copy of the SDK's AXUIElement.h with nullability marks (the macOS 10.11
// SDK or later; the declarations used here are the same in the 14 and 15 SDKs): the whole
// header assumes non-null pointers and the Create/Copy rule, and an out value may come back
// null.
#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFString.h>
#include <HIServices/AXError.h>
#include <sys/types.h>

CF_EXTERN_C_BEGIN
CF_ASSUME_NONNULL_BEGIN
CF_IMPLICIT_BRIDGING_ENABLED

Boolean AXIsProcessTrusted(void) API_AVAILABLE(macos(10.4));

typedef const struct CF_BRIDGED_TYPE(id) __AXUIElement* AXUIElementRef;

typedef CF_OPTIONS(UInt32, AXCopyMultipleAttributeOptions) {
    kAXCopyMultipleAttributeOptionStopOnError = 0x1,
};

CFTypeID AXUIElementGetTypeID(void);
AXError AXUIElementCopyAttributeValue(AXUIElementRef element, CFStringRef attribute,
                                      CFTypeRef __nullable* __nonnull CF_RETURNS_RETAINED value);
AXError AXUIElementSetAttributeValue(AXUIElementRef element, CFStringRef attribute,
                                     CFTypeRef value);
AXError AXUIElementCopyMultipleAttributeValues(
    AXUIElementRef element, CFArrayRef attributes, AXCopyMultipleAttributeOptions options,
    CFArrayRef __nullable* __nonnull CF_RETURNS_RETAINED values) API_AVAILABLE(macos(10.4));
AXUIElementRef AXUIElementCreateApplication(pid_t pid);
AXError AXUIElementSetMessagingTimeout(AXUIElementRef element, float timeoutInSeconds)
    API_AVAILABLE(macos(10.4));

CF_IMPLICIT_BRIDGING_DISABLED
CF_ASSUME_NONNULL_END
CF_EXTERN_C_END
