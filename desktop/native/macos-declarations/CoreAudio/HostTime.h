#pragma once
#include <CoreFoundation/CFBase.h>

CF_EXTERN_C_BEGIN
UInt64 AudioGetCurrentHostTime(void);
UInt64 AudioConvertHostTimeToNanos(UInt64 inHostTime);
UInt64 AudioConvertNanosToHostTime(UInt64 inNanos);
CF_EXTERN_C_END
