#pragma once
// Written from https://developer.apple.com/documentation/screencapturekit/scstreamconfiguration.
#include <Foundation/Foundation.h>
#include <ScreenCaptureKit/SCShareableContent.h>

NS_ASSUME_NONNULL_BEGIN

API_AVAILABLE(macos(12.3))
@interface SCContentFilter : NSObject
- (instancetype)initWithDesktopIndependentWindow:(SCWindow*)window;
@end

API_AVAILABLE(macos(12.3))
@interface SCStreamConfiguration : NSObject
@property(assign) size_t width;
@property(assign) size_t height;
@property(assign) BOOL showsCursor;
@property(assign) BOOL capturesAudio API_AVAILABLE(macos(13.0));
@end

NS_ASSUME_NONNULL_END
