#include "updatemanager/src/UpdateStatus.h"

#include <gtest/gtest.h>

#include <set>

namespace
{

using namespace Kestrova::UpdateManager;

TEST(UpdateStatus, ToStringCoversTheTableAndNothingElse)
{
    struct Case
    {
        int value;
        const char* text;
    };
    const Case cases[] = {
        {-1, "<error state unknown>"},
        {0, "unknown"},
        {1, "up-to-date"},
        {2, "update needed"},
        {3, "download in progress"},
        {4, "download paused"},
        {5, "download error"},
        {6, "installer available"},
        {7, "installer start"},
        {8, "install in progress"},
        {9, "install complete"},
        {10, "latest update doesn't support this OS"},
        {11, "error"},
        {12, "<error state unknown>"},
        {-2147483647 - 1, "<error state unknown>"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(ToString(static_cast<UpdateStatus>(c.value)), c.text) << c.value;
    }
}

TEST(UpdateStatus, EnumeratorsHaveTheirFixedValues)
{
    EXPECT_EQ(kUnknown, 0);
    EXPECT_EQ(kDownloadInProgress, 3);
    EXPECT_EQ(kInstallerAvailable, 6);
    EXPECT_EQ(kOsNotSupported, 10);
    EXPECT_EQ(kError, 11);
}

TEST(ProductKey, OrdersBySkuThenTypeByBytes)
{
    const std::set<ProductKey> keys = {{"b", ProductType::kSoft},
                                       {"a", ProductType::kSoft},
                                       {"a", ProductType::kFirmware},
                                       {"B", ProductType::kManual}};
    const std::vector<ProductKey> ordered(keys.begin(), keys.end());
    const std::vector<ProductKey> expected = {
        {"B", "manual"}, {"a", "firmware"}, {"a", "soft"}, {"b", "soft"}};
    EXPECT_EQ(ordered, expected);
}

} // namespace
