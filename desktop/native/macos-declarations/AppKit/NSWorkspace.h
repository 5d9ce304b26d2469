#pragma once
// Written from https://developer.apple.com/documentation/appkit/nsworkspace.
// Not checked against a copy of the SDK's NSWorkspace.h: none was found among the stored
// sources; the declarations are the reference page's.
#include <AppKit/NSRunningApplication.h>
#include <Foundation/Foundation.h>

NS_ASSUME_NONNULL_BEGIN

@interface NSWorkspace : NSObject
@property(class, readonly, strong) NSWorkspace* sharedWorkspace;
@property(readonly, copy)
    NSArray<NSRunningApplication*>* runningApplications API_AVAILABLE(macos(10.6));
@end

NS_ASSUME_NONNULL_END
