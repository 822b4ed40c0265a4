#include "tests/support/TempDir.h"
#include "updatemanager/src/resources/Check.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <fstream>
#include <string>

namespace
{

namespace fs = boost::filesystem;
using namespace Kestrova::UpdateManager;
using Kestrova::Test::TempDir;

void WriteFile(const fs::path& path, const std::string& content)
{
    std::ofstream out(path.string(), std::ios::binary);
    out << content;
}

TEST(CheckSize, MissingFileAndDirectoryAreZero)
{
    TempDir dir;
    EXPECT_EQ(Check::ComputeSize(dir.Path() / "missing"), 0);
    EXPECT_EQ(Check::ComputeSize(dir.Path()), 0);
}

TEST(CheckSize, RegularFileGivesItsLength)
{
    TempDir dir;
    WriteFile(dir.Path() / "f", std::string(5000, 'x'));
    EXPECT_EQ(Check::ComputeSize(dir.Path() / "f"), 5000);
}

TEST(CheckSize, FileBeyondTwoGibibytesKeepsItsExactSize)
{
    TempDir dir;
    const fs::path path = dir.Path() / "big.dmg";
    WriteFile(path, "");
    const std::int64_t size = (std::int64_t{1} << 31) + 5;
    fs::resize_file(path, static_cast<std::uintmax_t>(size));
    EXPECT_EQ(Check::ComputeSize(path), size);
}

TEST(CheckSum, KnownDigests)
{
    struct Case
    {
        std::string content;
        const char* digest;
    };
    // RFC 1321 test suite values, and one input spanning several 8192-byte
    // reads with a short tail.
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string(8192 * 3 + 17, 'a'), "e75b7ba1785d6352e2f61c5fd5aa895e"},
    };
    TempDir dir;
    for (const auto& c : cases)
    {
        const fs::path path = dir.Path() / "f";
        WriteFile(path, c.content);
        EXPECT_EQ(Check::ComputeChecksum(path), c.digest) << c.content.size();
    }
}

TEST(CheckSum, MissingFileGivesEmptyText)
{
    TempDir dir;
    EXPECT_EQ(Check::ComputeChecksum(dir.Path() / "missing"), "");
}

TEST(CheckSum, UntestablePathGivesEmptyText)
{
    TempDir dir;
    // A name longer than the file system allows makes the existence test fail.
    EXPECT_EQ(Check::ComputeChecksum(dir.Path() / std::string(300, 'n')), "");
}

TEST(CheckSum, DirectoryIsDigestedAsNoBytes)
{
    TempDir dir;
    EXPECT_EQ(Check::ComputeChecksum(dir.Path()), "d41d8cd98f00b204e9800998ecf8427e");
}

} // namespace
