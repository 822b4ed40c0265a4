/*
 * Tests three parts of ProductDescription: how StringVersionToInt packs a dotted version into four
 * 16-bit fields of one 64-bit number, how IsOsSupported compares the platform minimum and maximum
 * against a fixed or the running system version, and how default construction and move assignment
 * treat the fields.
 */
#include "updatemanager/src/resources/ProductDescription.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{

using namespace Kestrova::UpdateManager;

std::uint64_t Fields(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d)
{
    // Packs a into the top 16 bits and d into the lowest. Fields(1, 2, 3, 4) is
    // 0x0001000200030004.
    return (a << 48) | (b << 32) | (c << 16) | d;
}

TEST(StringVersionToInt, Table)
{
    struct Case
    {
        const char* text;
        std::uint64_t expected;
    };
    // A version needs at least two dotted parts, and only the first four count; anything after the
    // fourth is ignored, even if it is not a number. Leading zeros and "+" are read. A leading "-"
    // wraps within the field: "-1" gives 65535, and "-65535" gives 1. A part above 65535, a space,
    // an empty part, trailing letters or hex give 0, which "0.0" also gives.
    const Case cases[] = {
        {"1.2.3.4", Fields(1, 2, 3, 4)},
        {"1.2", Fields(1, 2, 0, 0)},
        {"1.2.3", Fields(1, 2, 3, 0)},
        {"1.2.3.4.5", Fields(1, 2, 3, 4)},
        {"1.2.3.4.x", Fields(1, 2, 3, 4)},
        {"65535.65535.65535.65535", ~std::uint64_t{0}},
        {"01.02", Fields(1, 2, 0, 0)},
        {"+1.2", Fields(1, 2, 0, 0)},
        {"-1.0", Fields(65535, 0, 0, 0)},
        {"1.-0", Fields(1, 0, 0, 0)},
        {"1.-65535", Fields(1, 1, 0, 0)},
        {"00000000000000000001.2", Fields(1, 2, 0, 0)},
        {"0.0", 0},
        {"5", 0},
        {"", 0},
        {"1.x", 0},
        {"1..2", 0},
        {"1.2.", 0},
        {".1", 0},
        {"65536.0", 0},
        {"1.99999999999999999999", 0},
        {" 1.2", 0},
        {"1.2 ", 0},
        {"1 .2", 0},
        {"1. 2", 0},
        {"+.2", 0},
        {"+-1.2", 0},
        {"1.2a", 0},
        {"0x1.2", 0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(ProductDescription::StringVersionToInt(c.text), c.expected)
            << '"' << c.text << '"';
    }
}

} // namespace

namespace
{

using Kestrova::Platform::IOsVersion;
using Kestrova::Platform::OsVersionNumbers;

// Returns fixed numbers, so IsOsSupported can be tested without asking the running system.
class FixedOsVersion : public IOsVersion
{
public:
    FixedOsVersion(unsigned int major, unsigned int minor, unsigned int patch)
        : mNumbers{major, minor, patch}
    {
    }
    OsVersionNumbers Numbers() const override { return mNumbers; }

private:
    OsVersionNumbers mNumbers;
};

ProductDescription WithRange(const char* minimum, const char* maximum)
{
    ProductDescription description;
    description.platformMinVersion = minimum;
    description.platformMaxVersion = maximum;
    return description;
}

TEST(IsOsSupported, RangeOnMojaveTenFourteenSix)
{
    struct Case
    {
        const char* minimum;
        const char* maximum;
        bool supported;
    };
    // On 10.14.6, an empty bound sets no limit, and the minimum is compared on all three numbers.
    // A maximum of "10.14" covers 10.14.6, but "10.14.5" does not. An unreadable maximum rejects,
    // while an unreadable minimum accepts.
    const Case cases[] = {
        {"", "", true},
        {"10.13", "", true},
        {"10.15", "", false},
        {"10.14.6", "", true},
        {"10.14.7", "", false},
        {"", "10.14", true},
        {"", "10.13", false},
        {"", "10.14.5", false},
        {"", "10.14.6", true},
        {"", "abc", false},
        {"abc", "", true},
        {"10.13", "10.15", true},
        {"10.15", "10.16", false},
    };
    const FixedOsVersion mojave(10, 14, 6);
    for (const auto& c : cases)
    {
        EXPECT_EQ(WithRange(c.minimum, c.maximum).IsOsSupported(mojave), c.supported)
            << "min \"" << c.minimum << "\" max \"" << c.maximum << '"';
    }
}

TEST(IsOsSupported, UnreadableSystemVersionIsAlwaysSupported)
{
    const ProductDescription excluding = WithRange("99.0", "1.0");
    // Both 0.0.0 and a major number above 65535 count as supported, even with a range that
    // excludes everything.
    EXPECT_TRUE(excluding.IsOsSupported(FixedOsVersion(0, 0, 0)));
    EXPECT_TRUE(excluding.IsOsSupported(FixedOsVersion(70000, 1, 0)));
}

TEST(IsOsSupported, RunningSystemIsAsked)
{
    // These calls read the running system, so the expectations hold for any real version between
    // 0.1 and 65535.
    EXPECT_TRUE(WithRange("", "").IsOsSupported());
    EXPECT_TRUE(WithRange("0.1", "65535").IsOsSupported());
    EXPECT_FALSE(WithRange("65535.0", "").IsOsSupported());
    EXPECT_FALSE(WithRange("", "0.1").IsOsSupported());
}

TEST(ProductDescriptionValue, DefaultsAndMoveAssignmentReplaceEveryField)
{
    const ProductDescription empty;
    EXPECT_EQ(empty.size, 0u);
    EXPECT_TRUE(empty.sku.empty());
    EXPECT_TRUE(empty.aliases.empty());

    ProductDescription source;
    source.sku = "ABC";
    source.size = 12;
    ProductDescription target;
    target.name = "old";
    target.size = 99;
    target.aliases.insert({"ALIAS", ProductType::kSoft});
    const ProductDescription copy(source);
    // Move assignment replaces every field of the target, so the old name and aliases do not
    // survive. The copy made first still holds "ABC".
    target = std::move(source);
    EXPECT_EQ(target.sku, "ABC");
    EXPECT_EQ(target.name, "");
    EXPECT_EQ(target.size, 12u);
    EXPECT_TRUE(target.aliases.empty());
    EXPECT_EQ(copy.sku, "ABC");
}

} // namespace
