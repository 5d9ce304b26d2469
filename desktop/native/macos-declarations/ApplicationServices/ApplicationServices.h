#pragma once
// Written from https://developer.apple.com/documentation/applicationservices.
// ApplicationServices: of its frameworks only HIServices (accessibility) and Core Graphics
// are declared here.
#include <CoreGraphics/CoreGraphics.h>
#include <HIServices/HIServices.h>
