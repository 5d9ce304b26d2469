#pragma once
// Written from https://developer.apple.com/documentation/coreaudio/audioconverthosttimetonanos(_:).
#include <CoreFoundation/CFBase.h>

CF_EXTERN_C_BEGIN
UInt64 AudioGetCurrentHostTime(void);
UInt64 AudioConvertHostTimeToNanos(UInt64 inHostTime);
UInt64 AudioConvertNanosToHostTime(UInt64 inNanos);
CF_EXTERN_C_END
