/*
 * Checks that protected texts come back unchanged under the same machine identity and are refused
 * when damaged or read under another one. A stored text is "dpapi:" followed by Base64, and text
 * without that prefix passes through as plain. ProtectString and its counterparts use an identity
 * shared by the whole process, which some tests replace, so the fixture sets it again before each
 * test; the last test uses protectors of its own.
 */
#include "foundation/uSecureString.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/SecretProtector.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace strovik {
namespace {

class SecureStringTest : public ::testing::Test {
protected:
    void SetUp() override { test::UseMachineIdentity("machine-A"); }
};

TEST_F(SecureStringTest, RoundTripsTextAndKeepsEmptyEmpty) {
    // The explicit length keeps the zero byte inside the third text; without it the string would
    // end after "a".
    for (const std::string& plain :
         {std::string("s3cret"), std::string("Şifre ğüİı"), std::string("a\0b", 3)}) {
        const std::string stored = ProtectString(plain);
        EXPECT_TRUE(IsProtectedString(stored));
        EXPECT_EQ(stored.find_first_of("\r\n"), std::string::npos);
        EXPECT_EQ(UnprotectString(stored), plain);
    }
    EXPECT_EQ(ProtectString(""), "");
    EXPECT_NE(ProtectString("same"), ProtectString("same"));  // fresh nonce each time
}

TEST_F(SecureStringTest, TryUnprotectHandlesEveryFormOfStoredText) {
    const std::string stored = ProtectString("value");
    // The first ten characters are the six of the prefix and four of Base64, so the whitespace
    // falls inside the Base64 and never splits the prefix.
    std::string spaced = stored.substr(0, 10) + " \r\n\t" + stored.substr(10, 8) + "\n" + stored.substr(18);
    const struct {
        std::string Stored;
        bool Ok;
        std::string Plain;
    } cases[] = {
        {"", true, ""},
        {"plain text", true, "plain text"},
        {"DPAPI:abc", true, "DPAPI:abc"},  // the prefix is case-sensitive
        {"dpapi:", false, ""},
        {"dpapi:!!!notbase64", false, ""},
        {"dpapi:QUJD", false, ""},  // valid Base64, not a blob
        {spaced, true, "value"},
        {stored.substr(0, stored.size() - 4), false, ""},  // truncated
    };
    for (const auto& c : cases) {
        std::string plain = "untouched";
        EXPECT_EQ(TryUnprotectString(c.Stored, plain), c.Ok) << c.Stored;
        // For a refused text only the return value is checked; plain is left open.
        if (c.Ok) {
            EXPECT_EQ(plain, c.Plain) << c.Stored;
        }
    }
    // The inner handler checks the text and raises again, because EXPECT_THROW needs the exception
    // to leave the block.
    EXPECT_THROW(
        {
            try {
                UnprotectString("dpapi:QUJD");
            } catch (const EStrovikError& e) {
                EXPECT_STREQ(e.what(), "Gizli bilgi okunamadi: Veri gecersiz");
                throw;
            }
        },
        EStrovikError);
}

TEST_F(SecureStringTest, AnotherMachineCannotReadAndTamperingIsDetected) {
    const std::string stored = ProtectString("secret");
    test::UseMachineIdentity("machine-B");
    std::string plain;
    EXPECT_FALSE(TryUnprotectString(stored, plain));
    // Back to the first identity, so that the refusal below can only come from the flipped bit.
    test::UseMachineIdentity("machine-A");
    std::string blob = *platform::Base64Decode(stored.substr(6));
    blob[blob.size() / 2] ^= 1;
    EXPECT_FALSE(TryUnprotectString("dpapi:" + platform::Base64Encode(blob), plain));
}

TEST_F(SecureStringTest, MachineWithoutIdentityFailsProtectionWithTheSystemText) {
    platform::SetMachineProtector(platform::TSecretProtector::FromMachine({"/nonexistent/machine-id"}));
    try {
        ProtectString("x");
        FAIL() << "no error";
    } catch (const EStrovikError& e) {
        // The system's text follows the locale, as on the users' machines.
        EXPECT_EQ(std::string(e.what()), "Gizli bilgi sifrelenemedi: " + platform::SystemErrorText(ENOENT));
    }
}

TEST(SecretProtector, ReadsTheFirstReadableIdentityFile) {
    test::TTempDir dir;
    test::WriteText(dir.File("id"), "0123456789abcdef\n");
    // The missing file is skipped and the newline after the identity does not count, since a
    // protector made from the bare text opens the blob.
    const auto fromFile = platform::TSecretProtector::FromMachine({dir.File("missing"), dir.File("id")});
    const auto same = platform::TSecretProtector::FromIdentity("0123456789abcdef");
    std::string blob, error, plain;
    ASSERT_TRUE(fromFile.Protect("x", "d", blob, error)) << error;
    EXPECT_TRUE(same.Unprotect(blob, "d", plain));
    EXPECT_EQ(plain, "x");
    // The description is bound to the blob: the right identity with another description is
    // refused.
    EXPECT_FALSE(same.Unprotect(blob, "other description", plain));
}

}  // namespace
}  // namespace strovik
