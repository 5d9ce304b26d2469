#pragma once
// Written from https://developer.apple.com/documentation/screencapturekit/scscreenshotmanager.
// Checked against two copies of the SDK's SCScreenshotManager.h, the macOS 14 SDK's and one of
// the 15.2 SDK or later: captureImageWithFilter:configuration:completionHandler: is the same in
// both, from 14.0.
#include <CoreGraphics/CGImage.h>
#include <Foundation/Foundation.h>
#include <ScreenCaptureKit/SCStream.h>

NS_ASSUME_NONNULL_BEGIN

API_AVAILABLE(macos(14.0))
@interface SCScreenshotManager : NSObject
+ (void)captureImageWithFilter:(SCContentFilter*)contentFilter
                 configuration:(SCStreamConfiguration*)config
             completionHandler:(nullable void (^)(CGImageRef _Nullable sampleBuffer,
                                                  NSError* _Nullable error))completionHandler;
@end

NS_ASSUME_NONNULL_END
