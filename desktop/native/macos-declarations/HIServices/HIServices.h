#pragma once
// HIServices, the part of ApplicationServices that holds the accessibility interface: only
// that part is declared here.
// Written from https://developer.apple.com/documentation/applicationservices.
#include <HIServices/AXAttributeConstants.h>
#include <HIServices/AXError.h>
#include <HIServices/AXRoleConstants.h>
#include <HIServices/AXUIElement.h>
#include <HIServices/AXValue.h>
