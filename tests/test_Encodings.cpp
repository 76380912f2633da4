/*
 * Checks Base64 encoding in the padded and URL-safe forms, and decoding of the padded form alone,
 * against one table of bytes and expected texts.
 */
#include "platform/Crypto.h"

#include <gtest/gtest.h>

namespace strovik {
namespace {

TEST(Encodings, Base64FollowsTheStandardBothWays) {
    // Rows with zero bytes give std::string a length, because a plain literal would end at the
    // first zero.
    const struct {
        std::string Bytes;
        const char* Text;
        const char* UrlText;
    } cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {std::string("\xfb\xff\x00", 3), "+/8A", "-_8A"},
        {std::string("\x00\x00", 2), "AAA=", "AAA"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::Base64Encode(c.Bytes), c.Text) << c.Text;
        EXPECT_EQ(platform::Base64UrlEncode(c.Bytes), c.UrlText) << c.Text;
        EXPECT_EQ(platform::Base64Decode(c.Text).value_or("(invalid)"), c.Bytes) << c.Text;
    }
}

}  // namespace
}  // namespace strovik
