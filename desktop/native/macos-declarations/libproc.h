#pragma once
#include <sys/proc_info.h>

#ifdef __cplusplus
extern "C" {
#endif
// Returns the number of bytes written to buffer, or 0 (errno set) on failure.
int proc_pidinfo(int pid, int flavor, uint64_t arg, void* buffer, int buffersize);
#ifdef __cplusplus
}
#endif
