// The Unicode helpers on any bytes: valid UTF-8 out, no sequence split, repair and
// composition idempotent, canonical equivalence reflexive and symmetric, grapheme counts
// consistent with the prefixes they cut.

#include <algorithm>

#include "FuzzInput.h"
#include "core/Unicode.h"

using namespace kelvora;
using kelvora::fuzz::codePoints;
using kelvora::fuzz::validUtf8;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::size_t count = in.byte();
    const std::string b = in.text();
    const std::string a = in.rest();

    const std::string clean = sanitizeUtf8(a);
    FUZZ_CHECK(validUtf8(clean));
    FUZZ_CHECK(sanitizeUtf8(clean) == clean);
    if (validUtf8(a)) FUZZ_CHECK(clean == a);
    // One rule for invalid text everywhere: each maximal subpart becomes one U+FFFD.
    FUZZ_CHECK(clean == fuzz::repairUtf8(a));

    const std::string composed = nfc(a);
    FUZZ_CHECK(validUtf8(composed));
    FUZZ_CHECK(nfc(composed) == composed);
    FUZZ_CHECK(nfc(clean) == composed);

    FUZZ_CHECK(canonicallyEqual(a, a));
    FUZZ_CHECK(canonicallyEqual(a, clean));
    FUZZ_CHECK(canonicallyEqual(a, composed));
    FUZZ_CHECK(canonicallyEqual(composed, a));
    FUZZ_CHECK(canonicallyEqual(a, b) == canonicallyEqual(b, a));
    if (canonicallyEqual(a, b)) FUZZ_CHECK(canonicallyEqual(clean, sanitizeUtf8(b)));

    const std::size_t graphemes = graphemeCount(a);
    FUZZ_CHECK(graphemes == graphemeCount(clean));
    FUZZ_CHECK(graphemes <= codePoints(clean));
    FUZZ_CHECK((graphemes == 0) == a.empty());

    const std::string first = firstGraphemes(a, count);
    FUZZ_CHECK(validUtf8(first));
    FUZZ_CHECK(clean.compare(0, first.size(), first) == 0);  // a prefix, at a boundary
    FUZZ_CHECK(graphemeCount(first) == std::min(count, graphemes));
    FUZZ_CHECK(firstGraphemes(a, graphemes) == clean);
    FUZZ_CHECK(firstGraphemes(a, 0).empty());
    return 0;
}
