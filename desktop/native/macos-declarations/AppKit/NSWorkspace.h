#pragma once
// Written from https://developer.apple.com/documentation/appkit/nsworkspace.
#include <AppKit/NSRunningApplication.h>
#include <Foundation/Foundation.h>

NS_ASSUME_NONNULL_BEGIN

@interface NSWorkspace : NSObject
@property(class, readonly, strong) NSWorkspace* sharedWorkspace;
@property(readonly, copy)
    NSArray<NSRunningApplication*>* runningApplications API_AVAILABLE(macos(10.6));
@end

NS_ASSUME_NONNULL_END
