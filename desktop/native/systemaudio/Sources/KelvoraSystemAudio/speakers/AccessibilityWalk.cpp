#include "speakers/AccessibilityWalk.h"

#include <deque>

#include "core/JsonLine.h"
#include "core/Unicode.h"

namespace kelvora {

const std::vector<std::string>& nodeAttributes() {
    static const auto* names = new std::vector<std::string>{
        std::string(axattr::role),         std::string(axattr::subrole),
        std::string(axattr::title),        std::string(axattr::description),
        std::string(axattr::value),        std::string(axattr::domClassList),
        std::string(axattr::domIdentifier)};
    return *names;
}

std::string textByRule(const AXValue* value) {
    if (value == nullptr || value->kind != AXValue::Kind::text) return {};
    const std::string& t = value->text;
    // A cluster takes at least one byte, so short texts need no counting.
    if (t.size() <= TEXT_MAX_GRAPHEMES || graphemeCount(t) <= TEXT_MAX_GRAPHEMES) return t;
    return {};
}

std::string classesText(const AXValue* value) {
    const auto texts = textsOf(value);
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ' ';
        out += texts[i];
    }
    return out;
}

std::vector<Element> children(Accessibility& ax, const Element& element) {
    AXCopy c = ax.copyAttributeValue(element, axattr::children);
    return takeElements(c.get());
}

Element webArea(Accessibility& ax, Element root, const StopCheck& stopped) {
    std::deque<Element> queue;
    queue.push_back(std::move(root));
    std::size_t budget = WEB_AREA_BUDGET;
    for (;;) {
        if (stopped && stopped()) return {};
        Element e = std::move(queue.front());
        queue.pop_front();
        if (textByRule(ax.copyAttributeValue(e, axattr::role).get()) == axrole::webArea) return e;
        // The last element of the budget is not expanded: its children could not be looked at.
        if (--budget == 0) return {};
        for (auto& c : children(ax, e))
            queue.push_back(std::move(c));
        if (queue.empty()) return {};
    }
}

void Walk::visit(const Element& element, std::int64_t parent, std::size_t depth) {
    if (nodes.size() >= WALK_MAX_NODES || depth > WALK_MAX_DEPTH || visits >= maxVisits) return;
    if (clock() >= deadline) {
        timedOut = true;
        return;
    }
    if (stopped && stopped()) return;
    ++visits;

    std::int64_t childParent = parent;
    {
        AXCopy answer = accessibility->copyMultipleAttributeValues(element, nodeAttributes());
        const AXValue* list = answer.get();
        const AXValue* v[7] = {};
        if (list != nullptr && list->kind == AXValue::Kind::list && list->items.size() == 7) {
            for (std::size_t i = 0; i < 7; ++i)
                v[i] = &list->items[i];
        }
        const std::string role = textByRule(v[0]);
        const std::string subrole = textByRule(v[1]);
        const std::string title = textByRule(v[2]);
        const std::string description = textByRule(v[3]);
        const std::string value = role == axrole::staticText ? textByRule(v[4]) : std::string();
        const std::string classes = classesText(v[5]);
        const std::string identifier = textByRule(v[6]);

        if (!title.empty() || !description.empty() || !value.empty() || !classes.empty() ||
            !identifier.empty()) {
            childParent = static_cast<std::int64_t>(nodes.size());
            std::string record;
            JsonLine json(record);
            json.beginArray().element(parent);
            for (const std::string* s :
                 {&role, &subrole, &title, &description, &value, &classes, &identifier})
                json.element(*s);
            json.endArray();
            nodes.push_back(std::move(record));
        }
    }  // the answer (and any handles in it) goes before the descendants are read

    for (auto& child : children(*accessibility, element)) {
        visit(child, childParent, depth + 1);
        child.reset();
    }
}

std::size_t nextVisitLimit(const Walk& walk, std::chrono::nanoseconds elapsed,
                           std::chrono::nanoseconds timeLimit) {
    if (walk.timedOut) return std::max<std::size_t>(1, walk.visits - walk.visits / 4);
    if (walk.visits >= walk.maxVisits && elapsed < timeLimit / 2)
        return walk.maxVisits + std::max<std::size_t>(1, walk.maxVisits / 2);
    // Never a limit of none: a walk must always be able to read its window.
    return std::max<std::size_t>(1, walk.maxVisits);
}

}  // namespace kelvora
