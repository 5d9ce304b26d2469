#pragma once
// Written from https://developer.apple.com/documentation/screencapturekit/scstreamconfiguration.
// Checked against a copy of the SDK's SCStream.h of the macOS 26 SDK: SCContentFilter and
// SCStreamConfiguration from 12.3, the configuration's properties nonatomic and assign,
// capturesAudio from 13.0.
#include <Foundation/Foundation.h>
#include <ScreenCaptureKit/SCShareableContent.h>

NS_ASSUME_NONNULL_BEGIN

API_AVAILABLE(macos(12.3))
@interface SCContentFilter : NSObject
- (instancetype)initWithDesktopIndependentWindow:(SCWindow*)window;
@end

API_AVAILABLE(macos(12.3))
@interface SCStreamConfiguration : NSObject
@property(nonatomic, assign) size_t width;
@property(nonatomic, assign) size_t height;
@property(nonatomic, assign) BOOL showsCursor;
@property(nonatomic, assign) BOOL capturesAudio API_AVAILABLE(macos(13.0));
@end

NS_ASSUME_NONNULL_END
