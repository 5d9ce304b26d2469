#include "platform/sim/Scenario.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>

namespace kelvora {

namespace {

std::string jsonTypeName(const nlohmann::json& v) {
    return v.type_name();
}

// Line and column (both from 1) of a byte offset.
std::pair<std::size_t, std::size_t> lineColumn(std::string_view text, std::size_t offset) {
    std::size_t line = 1, col = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            col = 1;
        } else {
            ++col;
        }
    }
    return {line, col};
}

// Escapes a JSON-pointer token.
std::string token(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c == '~') {
            out += "~0";
        } else if (c == '/') {
            out += "~1";
        } else {
            out += c;
        }
    }
    return out;
}

// Byte offset of the first opening bracket nested deeper than `limit`, if any. Brackets in
// strings do not count; anything malformed is left for the parser to report.
std::optional<std::size_t> tooDeep(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return i;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::nullopt;
}

// Where the parser gives up on a value it cannot hold: its SAX interface reports the
// position that the exception it throws for the tree leaves out.
struct Located {
    bool found = false;
    std::size_t offset = 0;
    std::string what;
};

struct Locator : nlohmann::json_sax<nlohmann::json> {
    Located at;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string& lastToken,
                     const nlohmann::detail::exception& e) override {
        // `position` is just past the token; point at its start.
        at = {true, position >= lastToken.size() ? position - lastToken.size() : 0, e.what()};
        return false;
    }
};

Located locate(std::string_view text) {
    Locator l;
    nlohmann::json::sax_parse(text.begin(), text.end(), &l);
    return l.at;
}

}  // namespace

std::string ScenarioNode::path() const {
    std::vector<const ScenarioPathStep*> steps;
    for (const ScenarioPathStep* s = step_.get(); s != nullptr; s = s->parent.get())
        steps.push_back(s);
    std::string out;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        out += "/" + ((*it)->isIndex ? std::to_string((*it)->index) : token((*it)->key));
    return out;
}

void ScenarioNode::fail(std::string_view what) const {
    const std::string p = path();
    throw ScenarioError(*origin_ + ": " + (p.empty() ? std::string("/") : p) + ": " +
                        std::string(what));
}

ScenarioNode ScenarioNode::child(const nlohmann::json* v, std::string_view key) const {
    return ScenarioNode(v, std::make_shared<const ScenarioPathStep>(ScenarioPathStep{step_, key}),
                        origin_);
}

ScenarioNode ScenarioNode::child(const nlohmann::json* v, std::size_t index) const {
    return ScenarioNode(
        v, std::make_shared<const ScenarioPathStep>(ScenarioPathStep{step_, {}, index, true}),
        origin_);
}

std::optional<ScenarioNode> ScenarioNode::get(std::string_view key) const {
    if (!value_->is_object()) fail("expected an object, found " + jsonTypeName(*value_));
    auto it = value_->find(key);
    if (it == value_->end()) return std::nullopt;
    return child(&*it, std::string_view(it.key()));  // the document's own key outlives the node
}

ScenarioNode ScenarioNode::require(std::string_view key) const {
    auto n = get(key);
    if (!n) fail("missing member \"" + std::string(key) + "\"");
    return *n;
}

void ScenarioNode::allowOnly(std::initializer_list<std::string_view> allowed) const {
    if (!value_->is_object()) fail("expected an object, found " + jsonTypeName(*value_));
    for (auto it = value_->begin(); it != value_->end(); ++it) {
        bool ok = false;
        for (auto a : allowed)
            ok = ok || a == it.key();
        if (!ok) {
            std::string list;
            for (auto a : allowed)
                list += (list.empty() ? "" : ", ") + std::string(a);
            fail("unknown member \"" + it.key() + "\" (known: " + list + ")");
        }
    }
}

std::vector<ScenarioNode> ScenarioNode::items() const {
    if (!value_->is_array()) fail("expected an array, found " + jsonTypeName(*value_));
    std::vector<ScenarioNode> out;
    out.reserve(value_->size());
    for (std::size_t i = 0; i < value_->size(); ++i)
        out.push_back(child(&(*value_)[i], i));
    return out;
}

double ScenarioNode::asNumber() const {
    if (!value_->is_number()) fail("expected a number, found " + jsonTypeName(*value_));
    const double d = value_->get<double>();
    if (!std::isfinite(d)) fail("expected a finite number");
    return d;
}

std::int64_t ScenarioNode::asInt() const {
    if (value_->is_number_integer()) {
        if (value_->is_number_unsigned() &&
            value_->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            fail("number out of range");
        }
        return value_->get<std::int64_t>();
    }
    if (value_->is_number_float()) {
        const double d = value_->get<double>();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15)
            return static_cast<std::int64_t>(d);
        fail("expected a whole number");
    }
    fail("expected a whole number, found " + jsonTypeName(*value_));
}

std::int64_t ScenarioNode::asInt(std::int64_t lo, std::int64_t hi) const {
    const std::int64_t v = asInt();
    if (v < lo || v > hi)
        fail("expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
    return v;
}

bool ScenarioNode::asBool() const {
    if (!value_->is_boolean()) fail("expected true or false, found " + jsonTypeName(*value_));
    return value_->get<bool>();
}

std::string ScenarioNode::asString() const {
    if (!value_->is_string()) fail("expected a string, found " + jsonTypeName(*value_));
    return value_->get<std::string>();
}

std::string ScenarioNode::asWord(std::initializer_list<std::string_view> words) const {
    const std::string s = asString();
    std::string list;
    for (auto w : words) {
        if (w == s) return s;
        list += (list.empty() ? "" : ", ") + std::string(w);
    }
    fail("expected one of " + list + ", found \"" + s + "\"");
}

std::uint64_t ScenarioNode::asSecondsNanos() const {
    const double s = asNumber();
    if (s < 0 || s > 1.0e9) fail("expected seconds from 0 to 1e9");
    return static_cast<std::uint64_t>(std::llround(s * 1e9));
}

double ScenarioNode::number(std::string_view key, double fallback) const {
    auto n = get(key);
    return n ? n->asNumber() : fallback;
}

std::int64_t ScenarioNode::integer(std::string_view key, std::int64_t fallback) const {
    auto n = get(key);
    return n ? n->asInt() : fallback;
}

bool ScenarioNode::boolean(std::string_view key, bool fallback) const {
    auto n = get(key);
    return n ? n->asBool() : fallback;
}

std::string ScenarioNode::string(std::string_view key, std::string fallback) const {
    auto n = get(key);
    return n ? n->asString() : std::move(fallback);
}

std::shared_ptr<const Scenario> Scenario::parse(std::string_view text, std::string origin) {
    const auto where = [&](std::size_t offset) {
        const auto [line, col] = lineColumn(text, offset);
        return origin + ": line " + std::to_string(line) + ", column " + std::to_string(col) + ": ";
    };
    if (const auto deep = tooDeep(text, MAX_DEPTH))
        throw ScenarioError(where(*deep) + "nested deeper than " + std::to_string(MAX_DEPTH) +
                            " levels");
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::parse_error& e) {
        std::string why = e.what();
        // nlohmann's text starts with "[json.exception.parse_error.101] parse error at line ..., "
        if (auto p = why.find(": "); p != std::string::npos) why = why.substr(p + 2);
        throw ScenarioError(where(e.byte == 0 ? 0 : e.byte - 1) + "not valid JSON (" + why + ")");
    } catch (const nlohmann::json::exception& e) {
        // Well-formed but not representable, such as a number beyond the range of a double.
        const Located at = locate(text);
        std::string why = at.found ? at.what : std::string(e.what());
        if (auto p = why.find("] "); p != std::string::npos) why = why.substr(p + 2);
        throw ScenarioError(where(at.offset) + why);
    }
    if (!j.is_object())
        throw ScenarioError(origin + ": /: expected an object, found " + jsonTypeName(j));
    return std::shared_ptr<const Scenario>(new Scenario(std::move(j), std::move(origin)));
}

std::shared_ptr<const Scenario> Scenario::load(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ScenarioError(path + ": cannot open (" + std::strerror(errno) + ")");
    std::string text;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            text.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            const int err = errno;
            ::close(fd);
            throw ScenarioError(path + ": cannot read (" + std::strerror(err) + ")");
        }
    }
    ::close(fd);
    return parse(text, path);
}

}  // namespace kelvora
