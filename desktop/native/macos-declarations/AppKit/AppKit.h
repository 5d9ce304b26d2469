#pragma once
// Written from https://developer.apple.com/documentation/appkit.
// AppKit: one header per class, included here.
#include <AppKit/NSBezierPath.h>
#include <AppKit/NSColor.h>
#include <AppKit/NSImage.h>
#include <AppKit/NSRunningApplication.h>
#include <AppKit/NSView.h>
#include <AppKit/NSVisualEffectView.h>
#include <AppKit/NSWindow.h>
#include <AppKit/NSWorkspace.h>
#include <Foundation/Foundation.h>
