#pragma once
// Written from https://developer.apple.com/documentation/foundation/nsexception.
// Not checked against a copy of the SDK's NSException.h: none was found among the stored
// sources; the declarations are the reference page's.
#include <Foundation/NSObject.h>

NS_ASSUME_NONNULL_BEGIN

@class NSDictionary;
typedef NSString* NSExceptionName;

@interface NSException : NSObject <NSCopying, NSSecureCoding>
@property(readonly, copy) NSExceptionName name;
@property(nullable, readonly, copy) NSString* reason;
@property(nullable, readonly, copy) NSDictionary* userInfo;
@end

NS_ASSUME_NONNULL_END
