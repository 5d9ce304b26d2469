#pragma once
// What a process tap captures and how. Objective-C only, as in the SDK.
// Written from https://developer.apple.com/documentation/coreaudio/catapdescription (the class
// and its properties date from 12.0 there; the taps it describes can be made from 14.2).
// Checked against the SDK's CATapDescription.h of the macOS 26 SDK, whose declarations used
// here are those of the 14.2 and 15 SDKs: the property privateTap is read as isPrivate and
// written with setPrivate:, muteBehavior is read as isMuted.
#ifdef __OBJC__

#import <Foundation/NSArray.h>
#import <Foundation/NSString.h>
#import <Foundation/NSUUID.h>

NS_ASSUME_NONNULL_BEGIN

typedef NS_ENUM(NSInteger, CATapMuteBehavior) {
    CATapUnmuted = 0,
    CATapMuted = 1,
    CATapMutedWhenTapped = 2,
} API_AVAILABLE(macos(13.0), ios(16.0));

API_AVAILABLE(macos(12.0), ios(15.0))
@interface CATapDescription : NSObject
- (instancetype)initStereoGlobalTapButExcludeProcesses:
    (NSArray<NSNumber*>*)processesObjectIDsToExcludeFromTap;
@property(atomic, copy) NSString* name;
@property(atomic, copy) NSUUID* UUID;
@property(atomic, readwrite, getter=isPrivate, setter=setPrivate:) BOOL privateTap;
@property(atomic, readwrite, getter=isMuted) CATapMuteBehavior muteBehavior;
@end

NS_ASSUME_NONNULL_END

#endif  // __OBJC__
