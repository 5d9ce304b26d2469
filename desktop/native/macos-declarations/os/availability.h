#pragma once
// Availability annotations: the compile check does not check deployment targets, so they
// expand to nothing (the Apple build checks them against the real SDK).
#define API_AVAILABLE(...)
#define API_UNAVAILABLE(...)
#define API_DEPRECATED(...)
#define NS_SWIFT_NAME(...)
#define NS_REFINED_FOR_SWIFT
#define NS_SWIFT_UNAVAILABLE(...)
