#pragma once
// Written from https://developer.apple.com/documentation/foundation/processinfo.
// Not checked against a copy of the SDK's NSProcessInfo.h: none was found among the stored
// sources; the declarations are the reference page's.
#include <Foundation/NSObject.h>

NS_ASSUME_NONNULL_BEGIN

typedef struct {
    NSInteger majorVersion;
    NSInteger minorVersion;
    NSInteger patchVersion;
} NSOperatingSystemVersion;

@interface NSProcessInfo : NSObject
@property(class, readonly, strong) NSProcessInfo* processInfo;
@property(readonly) NSOperatingSystemVersion operatingSystemVersion API_AVAILABLE(macos(10.10));
@property(readonly, copy) NSString* operatingSystemVersionString;
@property(readonly) int processIdentifier;
- (BOOL)isOperatingSystemAtLeastVersion:(NSOperatingSystemVersion)version
    API_AVAILABLE(macos(10.10));
@end

NS_ASSUME_NONNULL_END
