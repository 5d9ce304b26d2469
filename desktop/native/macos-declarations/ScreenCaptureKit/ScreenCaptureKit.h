#pragma once
// Written from https://developer.apple.com/documentation/screencapturekit.
// ScreenCaptureKit: one header per area, included here.
#include <ScreenCaptureKit/SCScreenshotManager.h>
#include <ScreenCaptureKit/SCShareableContent.h>
#include <ScreenCaptureKit/SCStream.h>
