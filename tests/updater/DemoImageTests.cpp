/*
 * Checks the make-demo-image script end to end. Each test builds an image in a temporary folder,
 * and InstallFromImage unpacks it with unsquashfs and extracts the Product.pkg tar archive found
 * at its top level. The resulting demo-product binary is then run, and its printed version and
 * arguments are compared. The parameterized suite passes bad arguments and requires exit status 1,
 * an error message that starts with the script's name, and a folder left untouched.
 */
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "tests/support/RunProgram.h"
#include "tests/support/TempDir.h"

namespace
{

namespace fs = boost::filesystem;
using Kestrova::Test::ProgramResult;
using Kestrova::Test::RunProgram;

// Resolved against KESTROVA_SOURCE_DIR at compile time, not against the working directory of the
// test run.
const std::string kMakeImage = std::string(KESTROVA_SOURCE_DIR) + "/scripts/make-demo-image";

// Unpacks the image, then the package archive at its top level, the way the
// stand-in installer would; returns the installed product.
fs::path InstallFromImage(const fs::path& image, const fs::path& work)
{
    const fs::path mounted = work / "mounted";
    const ProgramResult unpacked =
        RunProgram("/usr/bin/unsquashfs", {"-q", "-d", mounted.string(), image.string()});
    // Failures here are recorded with EXPECT, so the path is still returned and the caller's
    // is_regular_file check on the product then stops the test.
    EXPECT_EQ(unpacked.status, 0) << unpacked.err;
    const fs::path package = mounted / "Product.pkg";
    EXPECT_TRUE(fs::is_regular_file(package));
    const fs::path installed = work / "installed";
    fs::create_directories(installed);
    const ProgramResult extracted =
        RunProgram("/bin/tar", {"-xf", package.string(), "-C", installed.string()});
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    return installed / "demo-product";
}

TEST(DemoImageTest, HoldsThePackageWithTheProductInItsPayload)
{
    Kestrova::Test::TempDir temp;
    const fs::path image = temp.Path() / "Product-2.dmg";
    const ProgramResult made = RunProgram(kMakeImage, {image.string()});
    ASSERT_EQ(made.status, 0) << made.err;

    const fs::path product = InstallFromImage(image, temp.Path());
    ASSERT_TRUE(fs::is_regular_file(product));

    // An argument holding a space and an empty argument check that each one reaches the product
    // intact, one printed line per argv entry.
    const ProgramResult ran = RunProgram(product.string(), {"x y", ""});
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out, "Demo product version 2\n"
                       "argv[0]: " +
                           product.string() +
                           "\n"
                           "argv[1]: x y\n"
                           "argv[2]: \n");
}

TEST(DemoImageTest, BuildsTheVersionAsked)
{
    Kestrova::Test::TempDir temp;
    const fs::path image = temp.Path() / "Product-3.dmg";
    ASSERT_EQ(RunProgram(kMakeImage, {image.string(), "3.0.1"}).status, 0);
    const ProgramResult ran = RunProgram(InstallFromImage(image, temp.Path()).string(), {});
    // Only the first line is compared; if there is no newline, find gives npos and substr keeps
    // the whole output.
    EXPECT_EQ(ran.out.substr(0, ran.out.find('\n')), "Demo product version 3.0.1");
}

struct RefusedCase
{
    const char* imageName;
    const char* version;
};

class DemoImageRefusalTest : public ::testing::TestWithParam<RefusedCase>
{
};

TEST_P(DemoImageRefusalTest, RefusesWithoutWritingAnything)
{
    Kestrova::Test::TempDir temp;
    const ProgramResult result =
        RunProgram(kMakeImage, {(temp.Path() / GetParam().imageName).string(), GetParam().version});
    EXPECT_EQ(result.status, 1);
    // rfind anchored at position 0 returns 0 only when the error output starts with the prefix.
    EXPECT_EQ(result.err.rfind("make-demo-image: ", 0), 0u) << result.err;
    EXPECT_TRUE(fs::is_empty(temp.Path()));
}

// The cases are a name ending in .img, a version holding a quote and a semicolon, an empty
// version, and an image path whose folder does not exist.
INSTANTIATE_TEST_SUITE_P(BadArguments, DemoImageRefusalTest,
                         ::testing::Values(RefusedCase{"Product.img", "2"},
                                           RefusedCase{"Product.dmg", "2\"; rm -rf x"},
                                           RefusedCase{"Product.dmg", ""},
                                           RefusedCase{"missing/Product.dmg", "2"}));

} // namespace
