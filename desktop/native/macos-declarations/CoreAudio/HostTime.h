#pragma once
// Written from https://developer.apple.com/documentation/coreaudio/audioconverthosttimetonanos(_:).
// Not checked against a copy of the SDK's HostTime.h: none turned up in the stored sources
// searched; the declarations are the reference page's.
#include <CoreFoundation/CFBase.h>

CF_EXTERN_C_BEGIN
UInt64 AudioGetCurrentHostTime(void);
UInt64 AudioConvertHostTimeToNanos(UInt64 inHostTime);
UInt64 AudioConvertNanosToHostTime(UInt64 inNanos);
CF_EXTERN_C_END
