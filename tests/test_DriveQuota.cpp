#include "drive/uDriveQuotaManager.h"

#include "platform/Locale.h"
#include "platform/TextUtils.h"

#include <gtest/gtest.h>

namespace strovik {
namespace {

// The expected text with the locale's decimal separator in place of ".".
std::string Localised(const std::string& text) {
    return ReplaceAll(text, ".", std::string(1, platform::LocaleDecimalSeparator()));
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
        {1'048'575, "1024.00 KB"},
        {1'048'576, "1.00 MB"},
        {15LL * 1'073'741'824, "15.00 GB"},
        {1'073'741'825, "1.00 GB"},
        {1'099'511'627'776, "1.00 TB"},
        {3 * 1'099'511'627'776LL / 2, "1.50 TB"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatByteSize(c.Bytes), Localised(c.Text)) << c.Bytes;
}

}  // namespace
}  // namespace strovik
