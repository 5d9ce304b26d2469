#pragma once
// libdispatch. In Objective-C files compiled with ARC, dispatch objects are Objective-C
// objects managed by ARC (dispatch_retain/dispatch_release are unavailable there); elsewhere
// they are plain C pointers.
#include <os/availability.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/qos.h>

#if defined(__OBJC__) && __has_feature(objc_arc)
#include <Foundation/NSObject.h>
#define KELVORA_DISPATCH_OBJC 1
@protocol OS_dispatch_object <NSObject>
@end
#define KELVORA_DISPATCH_DECL(name) \
    @protocol OS_                   \
    ##name<OS_dispatch_object> @end \
    typedef NSObject<OS_##name>* name##_t
#define KELVORA_DISPATCH_DECL_SUB(name, base) \
    @protocol OS_                             \
    ##name<OS_##base> @end                    \
    typedef NSObject<OS_##name>* name##_t
typedef NSObject<OS_dispatch_object>* dispatch_object_t;
#else
#define KELVORA_DISPATCH_OBJC 0
#define KELVORA_DISPATCH_DECL(name) typedef struct name##_s* name##_t
#define KELVORA_DISPATCH_DECL_SUB(name, base) typedef struct name##_s* name##_t
typedef void* dispatch_object_t;
#endif

KELVORA_DISPATCH_DECL(dispatch_queue);
KELVORA_DISPATCH_DECL(dispatch_queue_attr);
KELVORA_DISPATCH_DECL(dispatch_source);
KELVORA_DISPATCH_DECL(dispatch_semaphore);
KELVORA_DISPATCH_DECL_SUB(dispatch_queue_global, dispatch_queue);
KELVORA_DISPATCH_DECL_SUB(dispatch_queue_main, dispatch_queue);

typedef void (^dispatch_block_t)(void);
typedef void (*dispatch_function_t)(void* _Nullable);
typedef uint64_t dispatch_time_t;
typedef long dispatch_queue_priority_t;
typedef const struct dispatch_source_type_s* dispatch_source_type_t;

#define DISPATCH_TIME_NOW (0ull)
#define DISPATCH_TIME_FOREVER (~0ull)
#define NSEC_PER_SEC 1000000000ull
#define NSEC_PER_MSEC 1000000ull
#define NSEC_PER_USEC 1000ull
#define USEC_PER_SEC 1000000ull

#define DISPATCH_QUEUE_SERIAL nullptr
#define DISPATCH_QUEUE_PRIORITY_DEFAULT 0
#define DISPATCH_QUEUE_PRIORITY_HIGH 2

typedef unsigned long dispatch_block_flags_t;
enum : unsigned long {
    DISPATCH_BLOCK_BARRIER = 0x1,
    DISPATCH_BLOCK_DETACHED = 0x2,
    DISPATCH_BLOCK_ASSIGN_CURRENT = 0x4,
    DISPATCH_BLOCK_NO_QOS_CLASS = 0x8,
    DISPATCH_BLOCK_INHERIT_QOS_CLASS = 0x10,
    DISPATCH_BLOCK_ENFORCE_QOS_CLASS = 0x20,
};

#ifdef __cplusplus
extern "C" {
#endif

extern const struct dispatch_source_type_s _dispatch_source_type_timer;
extern const struct dispatch_source_type_s _dispatch_source_type_signal;
#define DISPATCH_SOURCE_TYPE_TIMER (&_dispatch_source_type_timer)
#define DISPATCH_SOURCE_TYPE_SIGNAL (&_dispatch_source_type_signal)

// Queues
dispatch_queue_main_t _Nonnull dispatch_get_main_queue(void);
dispatch_queue_global_t _Nonnull dispatch_get_global_queue(intptr_t identifier, uintptr_t flags);
dispatch_queue_t _Nonnull dispatch_queue_create(const char* _Nullable label,
                                                dispatch_queue_attr_t _Nullable attr);
dispatch_queue_attr_t _Nonnull dispatch_queue_attr_make_with_qos_class(
    dispatch_queue_attr_t _Nullable attr, qos_class_t qos_class, int relative_priority);
const char* _Nonnull dispatch_queue_get_label(dispatch_queue_t _Nullable queue);
#define DISPATCH_CURRENT_QUEUE_LABEL nullptr
void dispatch_queue_set_specific(dispatch_queue_t _Nonnull queue, const void* _Nonnull key,
                                 void* _Nullable context, dispatch_function_t _Nullable destructor);
void* _Nullable dispatch_queue_get_specific(dispatch_queue_t _Nonnull queue,
                                            const void* _Nonnull key);
void* _Nullable dispatch_get_specific(const void* _Nonnull key);

void dispatch_async(dispatch_queue_t _Nonnull queue, dispatch_block_t _Nonnull block);
void dispatch_sync(dispatch_queue_t _Nonnull queue,
                   __attribute__((noescape)) dispatch_block_t _Nonnull block);
void dispatch_after(dispatch_time_t when, dispatch_queue_t _Nonnull queue,
                    dispatch_block_t _Nonnull block);
[[noreturn]] void dispatch_main(void);

// Time
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);

// Work items
dispatch_block_t _Nonnull dispatch_block_create(dispatch_block_flags_t flags,
                                                dispatch_block_t _Nonnull block)
    __attribute__((ns_returns_retained));
void dispatch_block_cancel(dispatch_block_t _Nonnull block);
intptr_t dispatch_block_testcancel(dispatch_block_t _Nonnull block);
intptr_t dispatch_block_wait(dispatch_block_t _Nonnull block, dispatch_time_t timeout);

// Sources
dispatch_source_t _Nonnull dispatch_source_create(dispatch_source_type_t _Nonnull type,
                                                  uintptr_t handle, uintptr_t mask,
                                                  dispatch_queue_t _Nullable queue);
void dispatch_source_set_event_handler(dispatch_source_t _Nonnull source,
                                       dispatch_block_t _Nullable handler);
void dispatch_source_set_cancel_handler(dispatch_source_t _Nonnull source,
                                        dispatch_block_t _Nullable handler);
void dispatch_source_cancel(dispatch_source_t _Nonnull source);
intptr_t dispatch_source_testcancel(dispatch_source_t _Nonnull source);
void dispatch_source_set_timer(dispatch_source_t _Nonnull source, dispatch_time_t start,
                               uint64_t interval, uint64_t leeway);

// Objects
void dispatch_resume(dispatch_object_t _Nonnull object);
void dispatch_suspend(dispatch_object_t _Nonnull object);
void dispatch_activate(dispatch_object_t _Nonnull object);
#if !KELVORA_DISPATCH_OBJC
void dispatch_retain(dispatch_object_t _Nonnull object);
void dispatch_release(dispatch_object_t _Nonnull object);
#endif

// Semaphores
dispatch_semaphore_t _Nonnull dispatch_semaphore_create(intptr_t value);
intptr_t dispatch_semaphore_wait(dispatch_semaphore_t _Nonnull dsema, dispatch_time_t timeout);
intptr_t dispatch_semaphore_signal(dispatch_semaphore_t _Nonnull dsema);

#ifdef __cplusplus
}
#endif
