#pragma once
// Written from https://developer.apple.com/documentation/applicationservices.
// ApplicationServices: only its accessibility part (HIServices) is declared here.
#include <ApplicationServices/AXError.h>
#include <ApplicationServices/AXUIElement.h>
#include <ApplicationServices/AXValue.h>
#include <CoreGraphics/CoreGraphics.h>
