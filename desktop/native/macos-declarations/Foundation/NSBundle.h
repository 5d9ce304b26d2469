#pragma once
// Written from https://developer.apple.com/documentation/foundation/bundle.
// Not checked against a copy of the SDK's NSBundle.h: none turned up in the stored sources
// searched; the declarations are the reference page's.
#include <Foundation/NSObject.h>

NS_ASSUME_NONNULL_BEGIN

@interface NSBundle : NSObject
@property(class, readonly, strong) NSBundle* mainBundle;
@property(nullable, readonly, copy) NSString* bundleIdentifier;
@property(readonly, copy) NSString* bundlePath;
@end

NS_ASSUME_NONNULL_END
