/*
 * Checks how byte counts become text and how an upload's size is weighed against the quota the
 * emulated account reports. The capacity tests script the answer to the quota request as a fault
 * with status 200, then call CheckUploadCapacity or GetDriveUsage on the fixture's client. A
 * scripted quota serves one request, so a new one is queued before each call that reads it.
 */
#include "drive/uDriveQuotaManager.h"

#include "drive/uGoogleDrive.h"
#include "platform/Locale.h"

#include "support/DriveTestSupport.h"

#include <gtest/gtest.h>

namespace strovik {
namespace {

// The expected text with the locale's decimal separator in place of each "."
// between two digits; sentence full stops stay.
std::string Localised(std::string text) {
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // Starting at 1 and stopping one short of the end keeps both neighbours in range. Writing the
    // bound as i + 1 < size() also holds for an empty text, where size() - 1 would wrap around.
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == '.' && isDigit(text[i - 1]) && isDigit(text[i + 1]))
            text[i] = platform::LocaleDecimalSeparator();
    }
    return text;
}

TEST(DriveQuota, FormatsByteSizesInBinaryUnits) {
    const struct {
        int64_t Bytes;
        const char* Text;
    } cases[] = {
        {-5, "-5 B"},
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.00 KB"},
        {1152, "1.13 KB"},  // 1.125: an exact half goes up
        {1'048'575, "1024.00 KB"},
        {1'048'576, "1.00 MB"},
        {15LL * 1'073'741'824, "15.00 GB"},
        {1'073'741'825, "1.00 GB"},
        {1'099'511'627'776, "1.00 TB"},
        {3 * 1'099'511'627'776LL / 2, "1.50 TB"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatByteSize(c.Bytes), Localised(c.Text)) << c.Bytes;
}

class DriveCapacity : public test::TDriveEmulatorTest {
protected:
    // The account reports these figures (bytes) as its storage quota.
    void ReportQuota(const std::string& limit, const std::string& usage) {
        // An empty limit leaves the member out of the JSON altogether, which is how Drive
        // describes an account without a limit. Both figures are JSON strings, not numbers.
        const std::string limitMember = limit.empty() ? "" : R"("limit":")" + limit + R"(",)";
        FEmulator.AddFault(
            test::StatusFault("GET", "/drive/v3/about", 1, 200,
                              R"({"storageQuota":{)" + limitMember + R"("usage":")" + usage + R"("}})"));
    }
};

TEST_F(DriveCapacity, ChecksRequiredBytesAgainstTheLimit) {
    constexpr int64_t kGiB = 1'073'741'824;
    std::string message;
    ReportQuota(std::to_string(15 * kGiB), std::to_string(14 * kGiB));
    EXPECT_TRUE(CheckUploadCapacity(*FDrive, kGiB, message));  // exactly filling the limit passes
    EXPECT_EQ(message, "");

    ReportQuota(std::to_string(15 * kGiB), std::to_string(14 * kGiB));
    // 14 GiB used plus 1 GiB and one byte passes 15 GiB by that byte. The message still says 1.00
    // GB, since two decimals hide it.
    EXPECT_FALSE(CheckUploadCapacity(*FDrive, kGiB + 1, message));
    EXPECT_EQ(message,
              Localised("Disk alani yetersiz. Google Drive kapasitesi yetersiz. Kullanilan: 14.00 GB, "
                        "Limit: 15.00 GB, Gerekli ek alan: 1.00 GB."));

    ReportQuota("", std::to_string(500 * kGiB));  // unlimited storage
    EXPECT_TRUE(CheckUploadCapacity(*FDrive, 100 * kGiB, message));

    // Neither -1 can be a reported figure, so the 0 and 42 below must have been written by the
    // call.
    int64_t limit = -1, used = -1;
    ReportQuota("", "42");
    std::string error;
    EXPECT_TRUE(GetDriveUsage(*FDrive, limit, used, error));
    EXPECT_EQ(limit, 0);
    EXPECT_EQ(used, 42);
}

TEST_F(DriveCapacity, NothingToCheckMakesNoRequest) {
    // The old text shows that a check with nothing to do still clears the message.
    std::string message = "eski";
    EXPECT_TRUE(CheckUploadCapacity(*FDrive, 0, message));
    EXPECT_TRUE(CheckUploadCapacity(*FDrive, -10, message));
    EXPECT_EQ(message, "");
    EXPECT_EQ(FEmulator.RequestCount(), 0);
}

TEST_F(DriveCapacity, UnreadableQuotaFailsTheCheck) {
    // The 503 is repeated so that the client's retries meet it as well.
    FEmulator.AddFault(test::StatusFault("GET", "/drive/v3/about", 5, 503));
    std::string message;
    EXPECT_FALSE(CheckUploadCapacity(*FDrive, 1, message));
    EXPECT_EQ(message, "Drive kota bilgisi okunamadi.");
}

}  // namespace
}  // namespace strovik
