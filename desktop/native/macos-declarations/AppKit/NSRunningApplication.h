#pragma once
// Written from https://developer.apple.com/documentation/appkit/nsrunningapplication.
// Not checked against a copy of the SDK's NSRunningApplication.h: none was found among the
// stored sources; the declarations are the reference page's.
#include <Foundation/Foundation.h>
#include <sys/types.h>

NS_ASSUME_NONNULL_BEGIN

API_AVAILABLE(macos(10.6))
@interface NSRunningApplication : NSObject
@property(nullable, readonly, copy) NSString* bundleIdentifier;
@property(readonly) pid_t processIdentifier;
@end

NS_ASSUME_NONNULL_END
