/*
 * Checks that ParseOutsideJson discards text that is not JSON or nests deeper than kMaxJsonDepth,
 * and reads the rest whole. Two helpers build text of an exact depth, and one table of cases goes
 * through the parser, with JsonAsciiDump showing whether an accepted value kept everything.
 */
#include "foundation/uJsonText.h"

#include <gtest/gtest.h>

#include <string>

namespace strovik {
namespace {

std::string NestedArrays(size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

std::string NestedObjects(size_t depth) {
    std::string text;
    // Depth 2 gives {"a":{"a":1}}; the number inside adds no level of its own.
    for (size_t i = 0; i < depth; ++i) text += "{\"a\":";
    text += "1";
    return text + std::string(depth, '}');
}

TEST(OutsideJson, NestingDeeperThanTheLimitIsDiscarded) {
    // Opens 4001 brackets in all but is never more than 3 deep, so a count that ignored closing
    // brackets would wrongly discard it.
    std::string siblings = "[";
    for (int i = 0; i < 2000; ++i) siblings += i == 0 ? "[[]]" : ",[[]]";
    siblings += "]";
    const struct {
        const char* Name;
        std::string Text;
        bool Discarded;
    } cases[] = {
        {"arrays at the limit", NestedArrays(kMaxJsonDepth), false},
        {"arrays past the limit", NestedArrays(kMaxJsonDepth + 1), true},
        {"objects at the limit", NestedObjects(kMaxJsonDepth), false},
        {"objects past the limit", NestedObjects(kMaxJsonDepth + 1), true},
        {"arrays far past the limit", NestedArrays(200'000), true},
        {"many shallow siblings", siblings, false},
        {"brackets inside a string", "[\"" + std::string(2000, '[') + "\"]", false},
        {"brackets after an escaped quote", "[\"\\\"" + std::string(2000, '{') + "\"]", false},
        {"deep value after an escaped backslash", "[\"\\\\\"," + NestedArrays(kMaxJsonDepth) + "]", true},
        {"not JSON", "{not json", true},
        {"empty", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const nlohmann::json value = ParseOutsideJson(c.Text);
        EXPECT_EQ(value.is_discarded(), c.Discarded);
        // The accepted texts have no blanks between tokens, so a compact dump must come out
        // equally long.
        if (!c.Discarded) {
            EXPECT_EQ(JsonAsciiDump(value).size(), c.Text.size());  // read whole and unchanged
        }
    }
}

}  // namespace
}  // namespace strovik
