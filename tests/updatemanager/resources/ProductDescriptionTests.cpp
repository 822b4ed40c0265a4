#include "updatemanager/src/resources/ProductDescription.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{

using namespace Kestrova::UpdateManager;

std::uint64_t Fields(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d)
{
    return (a << 48) | (b << 32) | (c << 16) | d;
}

TEST(StringVersionToInt, Table)
{
    struct Case
    {
        const char* text;
        std::uint64_t expected;
    };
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
