#pragma once
// Written from https://developer.apple.com/documentation/foundation/nserror.
// Not checked against a copy of the SDK's NSError.h: none turned up in the stored sources searched;
// the declarations are the reference page's.
#include <Foundation/NSObject.h>

NS_ASSUME_NONNULL_BEGIN

@class NSDictionary;
typedef NSString* NSErrorDomain;

@interface NSError : NSObject <NSCopying, NSSecureCoding>
@property(readonly, copy) NSErrorDomain domain;
@property(readonly) NSInteger code;
@property(readonly, copy) NSString* localizedDescription;
@end

NS_ASSUME_NONNULL_END
