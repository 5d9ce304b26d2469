#include "platform/AccessibilityValues.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kelvora {
namespace {

// A platform value as a small tree.
struct FakeValue {
    PlatformValueKind kind = PlatformValueKind::other;
    std::string text;
    bool boolean = false;
    double number = 0;
    std::vector<FakeValue> items;
    ElementHandle handle = 0;  // element: the platform's reference
};

FakeValue ofKind(PlatformValueKind kind) {
    FakeValue v;
    v.kind = kind;
    return v;
}
FakeValue text(std::string t) {
    FakeValue v = ofKind(PlatformValueKind::string);
    v.text = std::move(t);
    return v;
}
FakeValue element(ElementHandle h) {
    FakeValue v = ofKind(PlatformValueKind::element);
    v.handle = h;
    return v;
}
FakeValue array(std::vector<FakeValue> items) {
    FakeValue v = ofKind(PlatformValueKind::array);
    v.items = std::move(items);
    return v;
}

// Owns the element references handed out, so a test sees every one come back.
class CountingOwner final : public Accessibility {
  public:
    std::multiset<ElementHandle> live;

    bool isProcessTrusted() override { return true; }
    std::vector<RunningApplication> runningApplications() override { return {}; }
    Element createApplication(std::int32_t) override { return {}; }
    AXResult setMessagingTimeout(const Element&, float) override { return axerr::success; }
    AXCopy copyAttributeValue(const Element&, std::string_view) override { return {}; }
    AXCopy copyMultipleAttributeValues(const Element&, const std::vector<std::string>&) override {
        return {};
    }
    AXResult setAttributeValue(const Element&, std::string_view, const AXValue&) override {
        return axerr::success;
    }

  protected:
    void release(ElementHandle handle) noexcept override { live.erase(live.find(handle)); }
};

struct FakeReader {
    CountingOwner& owner;

    PlatformValueKind kindOf(const FakeValue* v) {
        return v == nullptr ? PlatformValueKind::other : v->kind;
    }
    std::string text(const FakeValue* v) { return v->text; }
    bool boolean(const FakeValue* v) { return v->boolean; }
    double number(const FakeValue* v) { return v->number; }
    std::size_t count(const FakeValue* v) { return v->items.size(); }
    const FakeValue* item(const FakeValue* v, std::size_t i) { return &v->items[i]; }
    Element element(const FakeValue* v) {
        if (v->handle == 0) return {};
        owner.live.insert(v->handle);
        return Element(&owner, v->handle);
    }
};

TEST(AccessibilityValues, ScalarsAreTakenByKind) {
    CountingOwner owner;
    FakeReader reader{owner};
    const FakeValue title = text("Zoom Meeting");
    FakeValue yes = ofKind(PlatformValueKind::boolean);
    yes.boolean = true;
    FakeValue number = ofKind(PlatformValueKind::number);
    number.number = 42.5;
    FakeValue other = ofKind(PlatformValueKind::other);
    other.text = "ignored";

    const AXValue t = takeValue(reader, &title);
    EXPECT_EQ(textOf(&t), "Zoom Meeting");
    const AXValue b = takeValue(reader, &yes);
    EXPECT_TRUE(isTrue(&b));
    EXPECT_EQ(textOf(&b), "");  // a boolean is no text
    const AXValue n = takeValue(reader, &number);
    EXPECT_EQ(n.kind, AXValue::Kind::number);
    EXPECT_EQ(n.number, 42.5);
    EXPECT_EQ(takeValue(reader, &other).kind, AXValue::Kind::other);
    EXPECT_EQ(takeValue(reader, static_cast<const FakeValue*>(nullptr)).kind, AXValue::Kind::other);
}

TEST(AccessibilityValues, ListsOwnTheirElementsUntilTakenOrDropped) {
    CountingOwner owner;
    FakeReader reader{owner};
    const FakeValue children = array({element(0x10), element(0x20)});
    {
        AXValue list = takeValue(reader, &children);
        EXPECT_EQ(owner.live.size(), 2u);
        std::vector<Element> taken = takeElements(&list);
        ASSERT_EQ(taken.size(), 2u);
        EXPECT_EQ(taken[0].handle(), 0x10u);
        EXPECT_EQ(taken[1].handle(), 0x20u);
        taken.pop_back();
        EXPECT_EQ(owner.live, std::multiset<ElementHandle>{0x10});
    }
    EXPECT_TRUE(owner.live.empty());

    // A list with a non-element in it is no list of elements, and still releases what it held.
    const FakeValue mixed = array({element(0x30), text("x")});
    {
        AXValue list = takeValue(reader, &mixed);
        EXPECT_TRUE(takeElements(&list).empty());
    }
    EXPECT_TRUE(owner.live.empty());
}

TEST(AccessibilityValues, ClassListsAndNullElements) {
    CountingOwner owner;
    FakeReader reader{owner};
    const FakeValue classes = array({text("speaker"), text("active")});
    const AXValue c = takeValue(reader, &classes);
    EXPECT_EQ(textsOf(&c), (std::vector<std::string>{"speaker", "active"}));

    // An element the reader cannot hold counts as no value, not as an empty element.
    const FakeValue broken = array({element(0)});
    const AXValue b = takeValue(reader, &broken);
    ASSERT_EQ(b.items.size(), 1u);
    EXPECT_EQ(b.items[0].kind, AXValue::Kind::other);
}

TEST(AccessibilityValues, DeepNestingStopsAtTheBound) {
    CountingOwner owner;
    FakeReader reader{owner};
    // MAX_VALUE_NESTING lists around one string are read whole; one more level is not.
    const auto nest = [](int levels) {
        FakeValue v = text("deep");
        for (int i = 0; i < levels; ++i)
            v = array({v});
        return v;
    };
    const auto innermost = [](const AXValue& v) {
        const AXValue* p = &v;
        while (p->kind == AXValue::Kind::list && !p->items.empty())
            p = &p->items[0];
        return p->kind;
    };
    const FakeValue fits = nest(MAX_VALUE_NESTING);
    EXPECT_EQ(innermost(takeValue(reader, &fits)), AXValue::Kind::text);
    const FakeValue tooDeep = nest(MAX_VALUE_NESTING + 1);
    EXPECT_EQ(innermost(takeValue(reader, &tooDeep)), AXValue::Kind::other);
}

TEST(AccessibilityValues, CopyResultKeepsTheCodeAndSkipsNullAnswers) {
    CountingOwner owner;
    FakeReader reader{owner};
    const FakeValue title = text("t");
    const AXCopy ok = copyResult(reader, axerr::success, &title);
    ASSERT_NE(ok.get(), nullptr);
    EXPECT_EQ(textOf(ok.get()), "t");
    const AXCopy null = copyResult(reader, axerr::success, static_cast<const FakeValue*>(nullptr));
    EXPECT_EQ(null.result, axerr::success);
    EXPECT_FALSE(null.value.has_value());
    const AXCopy failed = copyResult(reader, axerr::cannotComplete, &title);
    EXPECT_EQ(failed.result, axerr::cannotComplete);
    EXPECT_FALSE(failed.value.has_value());
}

}  // namespace
}  // namespace kelvora
