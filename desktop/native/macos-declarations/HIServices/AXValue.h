#pragma once
// Written from https://developer.apple.com/documentation/applicationservices/axvalue.
// Checked against a copy of the SDK's AXValue.h of the macOS 10.11 SDK or later (AXValueType
// a UInt32 enumeration, AXValueRef bridged to id).
#include <CoreFoundation/CFBase.h>
#include <HIServices/AXError.h>

CF_EXTERN_C_BEGIN
CF_ASSUME_NONNULL_BEGIN
CF_IMPLICIT_BRIDGING_ENABLED

typedef CF_ENUM(UInt32, AXValueType) {
    kAXValueTypeCGPoint = 1,
    kAXValueTypeCGSize = 2,
    kAXValueTypeCGRect = 3,
    kAXValueTypeCFRange = 4,
    kAXValueTypeAXError = 5,
    kAXValueTypeIllegal = 0,
};

// What a several-attribute read puts in place of an attribute it could not read.
typedef const struct CF_BRIDGED_TYPE(id) __AXValue* AXValueRef;

CFTypeID AXValueGetTypeID(void) API_AVAILABLE(macos(10.3));
AXValueType AXValueGetType(AXValueRef value);

CF_IMPLICIT_BRIDGING_DISABLED
CF_ASSUME_NONNULL_END
CF_EXTERN_C_END
