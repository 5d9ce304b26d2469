#pragma once
// Written from https://developer.apple.com/documentation/corefoundation (enumerations with a
// fixed type, availability annotations).
#include <Availability.h>
#include <TargetConditionals.h>
#include <os/availability.h>

#define CF_ENUM(type, name) \
    enum name : type name;  \
    enum name : type
#define CF_OPTIONS(type, name) \
    type name;                 \
    enum : type
