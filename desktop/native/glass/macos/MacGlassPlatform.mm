// The window-glass seam on AppKit. References are the objects' addresses, borrowed for one
// call: the window's view tree keeps every object alive while the addon's call runs on the
// thread that owns the window, so nothing here retains them beyond a statement.

#include <AppKit/AppKit.h>
#include <Foundation/Foundation.h>
#include <objc/message.h>
#include <pthread.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "GlassPlatform.h"

namespace kelvora::glass {
namespace {

template <class T>
T* objectOf(std::uintptr_t id) {
    return (__bridge T*)reinterpret_cast<void*>(id);
}

std::uintptr_t idOf(id object) {
    return reinterpret_cast<std::uintptr_t>((__bridge void*)object);
}

NSView* nsView(ViewRef view) {
    return objectOf<NSView>(view.id);
}
NSWindow* nsWindow(WindowRef window) {
    return objectOf<NSWindow>(window.id);
}

SEL selectorNamed(std::string_view name) {
    NSString* text = [[NSString alloc] initWithBytes:name.data()
                                              length:name.size()
                                            encoding:NSUTF8StringEncoding];
    return text != nil ? NSSelectorFromString(text) : nullptr;
}

class MacGlassPlatform final : public GlassPlatform {
  public:
    bool isMainThread() override { return pthread_main_np() != 0; }

    void withAutoreleasePool(const std::function<void()>& body) override {
        @autoreleasepool {
            body();
        }
    }

    ViewRef viewAt(std::uint64_t address) override {
        return ViewRef{static_cast<std::uintptr_t>(address)};
    }

    WindowRef windowOf(ViewRef view) override {
        if (!view) return WindowRef{};
        return WindowRef{idOf(nsView(view).window)};
    }

    ViewRef contentViewOf(WindowRef window) override {
        if (!window) return ViewRef{};
        return ViewRef{idOf(nsWindow(window).contentView)};
    }

    ViewRef superviewOf(ViewRef view) override {
        if (!view) return ViewRef{};
        return ViewRef{idOf(nsView(view).superview)};
    }

    std::vector<ViewRef> subviewsOf(ViewRef view) override {
        std::vector<ViewRef> out;
        if (!view) return out;
        NSArray<NSView*>* subviews = nsView(view).subviews;
        const NSUInteger count = subviews.count;
        out.reserve(count);
        for (NSUInteger i = 0; i < count; ++i)
            out.push_back(ViewRef{idOf([subviews objectAtIndex:i])});
        return out;
    }

    bool isVisualEffectView(ViewRef view) override {
        if (!view) return false;
        return [nsView(view) isKindOfClass:[NSVisualEffectView class]];
    }

    void setMaskImage(ViewRef effectView, std::optional<MaskImage> image) override {
        if (!effectView) return;
        NSVisualEffectView* effect = objectOf<NSVisualEffectView>(effectView.id);
        if (!image) {
            effect.maskImage = nil;
            return;
        }
        // The handler keeps the paths and their alphas and nothing else; AppKit calls it
        // whenever it renders the mask.
        NSMutableArray<NSBezierPath*>* paths =
            [NSMutableArray arrayWithCapacity:image->shapes.size()];
        std::vector<CGFloat> alphas;
        alphas.reserve(image->shapes.size());
        for (const MaskShape& shape : image->shapes) {
            [paths addObject:[NSBezierPath
                                 bezierPathWithRoundedRect:NSMakeRect(shape.x, shape.y, shape.width,
                                                                      shape.height)
                                                   xRadius:shape.xRadius
                                                   yRadius:shape.yRadius]];
            alphas.push_back(shape.alpha);
        }
        NSArray<NSBezierPath*>* kept = [paths copy];
        effect.maskImage = [NSImage imageWithSize:NSMakeSize(image->width, image->height)
                                          flipped:image->flipped ? YES : NO
                                   drawingHandler:^BOOL(NSRect) {
                                     const NSUInteger count = kept.count;
                                     for (NSUInteger i = 0; i < count && i < alphas.size(); ++i) {
                                         [[NSColor colorWithWhite:0 alpha:alphas[i]] setFill];
                                         [[kept objectAtIndex:i] fill];
                                     }
                                     return YES;
                                   }];
    }

    bool respondsToSelector(WindowRef window, std::string_view selector) override {
        if (!window) return false;
        SEL sel = selectorNamed(selector);
        return sel != nullptr && [nsWindow(window) respondsToSelector:sel];
    }

    void sendBool(WindowRef window, std::string_view selector, bool value) override {
        if (!window) return;
        SEL sel = selectorNamed(selector);
        if (sel == nullptr) return;
        // A one-BOOL method returning nothing, called through its exact function type.
        using SetBool = void (*)(id, SEL, BOOL);
        reinterpret_cast<SetBool>(objc_msgSend)(nsWindow(window), sel, value ? YES : NO);
    }
};

}  // namespace

GlassPlatform& glassPlatform() {
    // Never destroyed: a late call during the runtime's shutdown still finds it.
    static auto* platform = new MacGlassPlatform;
    return *platform;
}

}  // namespace kelvora::glass
