/*
 * Checks that LinuxOsVersion::ParseRelease turns kernel release texts into major, minor and patch
 * numbers, and that SystemOsVersion reports the numbers parsed from the running kernel's own
 * release text.
 */
#include "platform/IOsVersion.h"
#include "platform/linux/LinuxOsVersion.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace
{

using Kestrova::Platform::LinuxOsVersion;
using Kestrova::Platform::OsVersionNumbers;

TEST(LinuxOsVersion, ReleaseTexts)
{
    struct Case
    {
        const char* release;
        unsigned int major, minor, patch;
    };
    // Per these cases, a missing or non-numeric field reads as zero without stopping later fields
    // ("x.2.3" gives 0.2.3), a fourth field is ignored, and an oversized number is clamped to
    // 4294967295.
    const Case cases[] = {
        {"6.1.0-18-amd64", 6, 1, 0},
        {"5.10.209", 5, 10, 209},
        {"6.18.44-fc-v1782", 6, 18, 44},
        {"4.19", 4, 19, 0},
        {"6", 6, 0, 0},
        {"", 0, 0, 0},
        {"x.2.3", 0, 2, 3},
        {"6.rc1.7", 6, 0, 7},
        {"6.1.0.9", 6, 1, 0},
        {"6..2", 6, 0, 2},
        {"99999999999.1.2", 4294967295u, 1, 2},
    };
    for (const auto& c : cases)
    {
        const OsVersionNumbers numbers = LinuxOsVersion::ParseRelease(c.release);
        EXPECT_EQ(numbers.major, c.major) << c.release;
        EXPECT_EQ(numbers.minor, c.minor) << c.release;
        EXPECT_EQ(numbers.patch, c.patch) << c.release;
    }
}

TEST(LinuxOsVersion, SystemVersionIsTheRunningKernel)
{
    std::ifstream in("/proc/sys/kernel/osrelease");
    std::string release;
    ASSERT_TRUE(std::getline(in, release));
    const OsVersionNumbers expected = LinuxOsVersion::ParseRelease(release);
    const OsVersionNumbers numbers = Kestrova::Platform::SystemOsVersion().Numbers();
    EXPECT_EQ(numbers.major, expected.major);
    EXPECT_EQ(numbers.minor, expected.minor);
    EXPECT_EQ(numbers.patch, expected.patch);
    // A real kernel's major number is nonzero, so a parse that yielded only zeros fails here.
    EXPECT_GT(numbers.major, 0u);
}

} // namespace
