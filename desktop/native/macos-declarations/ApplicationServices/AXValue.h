#pragma once
// Written from https://developer.apple.com/documentation/applicationservices/axvalue.
#include <ApplicationServices/AXError.h>
#include <CoreFoundation/CFBase.h>

// What a several-attribute read puts in place of an attribute it could not read.
typedef const struct __AXValue* AXValueRef;

typedef CF_ENUM(uint32_t, AXValueType) {
    kAXValueTypeCGPoint = 1,
    kAXValueTypeCGSize = 2,
    kAXValueTypeCGRect = 3,
    kAXValueTypeCFRange = 4,
    kAXValueTypeAXError = 5,
    kAXValueTypeIllegal = 0,
};

CF_EXTERN_C_BEGIN
CFTypeID AXValueGetTypeID(void);
AXValueType AXValueGetType(AXValueRef value);
CF_EXTERN_C_END
