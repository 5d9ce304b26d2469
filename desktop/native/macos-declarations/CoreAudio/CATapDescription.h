#pragma once
// Written from https://developer.apple.com/documentation/coreaudio/catapdescription (the class
// and its properties date from 12.0 there; the taps it describes can be made from 14.2).
#include <Foundation/Foundation.h>

NS_ASSUME_NONNULL_BEGIN

typedef NS_ENUM(NSInteger, CATapMuteBehavior) {
    CATapUnmuted = 0,
    CATapMuted = 1,
    CATapMutedWhenTapped = 2,
};

API_AVAILABLE(macos(12.0))
@interface CATapDescription : NSObject
- (instancetype)initStereoGlobalTapButExcludeProcesses:(NSArray<NSNumber*>*)processes;
- (instancetype)initStereoMixdownOfProcesses:(NSArray<NSNumber*>*)processes;
@property(atomic, copy) NSString* name;
@property(atomic, copy) NSUUID* UUID;
@property(atomic, copy) NSArray<NSNumber*>* processes;
@property(atomic, getter=isPrivate) BOOL privateTap;
@property(atomic) CATapMuteBehavior muteBehavior;
@property(atomic, getter=isMono) BOOL mono;
@property(atomic, getter=isExclusive) BOOL exclusive;
@end

NS_ASSUME_NONNULL_END
