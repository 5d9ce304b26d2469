#pragma once
// Written from https://developer.apple.com/documentation/corefoundation (enumerations with a
// fixed type, availability annotations). CF_ENUM takes a type and an optional name, as the
// SDK's headers use it (AudioHardwareBase.h's CF_ENUM(OSStatus), AXValue.h's named one); no
// stored copy of the SDK's CFAvailability.h itself was read.
#include <Availability.h>
#include <TargetConditionals.h>
#include <os/availability.h>

#define __CF_ENUM_GET_MACRO(_1, _2, NAME, ...) NAME
#define __CF_NAMED_ENUM(type, name) \
    enum name : type name;          \
    enum name : type
#define __CF_ANON_ENUM(type) enum : type
#define CF_ENUM(...) \
    __CF_ENUM_GET_MACRO(__VA_ARGS__, __CF_NAMED_ENUM, __CF_ANON_ENUM, )(__VA_ARGS__)
#define CF_OPTIONS(type, name) \
    type name;                 \
    enum : type
