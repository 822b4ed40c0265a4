/*
 * Tests the updater's command line in two ways. CommandLineOptions::Scan is run in process against
 * a table of parameter lists. The built updater binary is run as a child process to check its
 * usage output, exit status and display check. RelaunchProduct replaces the process image, so it
 * runs only inside death-test children, and the exit code shows what the product received.
 */
#include "updatemanager/src/updater/CommandLineOptions.h"
#include "updatemanager/src/updater/UpdaterApp.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "tests/support/RunProgram.h"
#include "tests/support/TempDir.h"

namespace
{

using Kestrova::Test::ProgramResult;
using Kestrova::Test::RunProgram;
using Kestrova::Updater::CommandLineOptions;
using Kestrova::Updater::JUCEUpdaterApplication;
using Strings = std::vector<std::string>;

// The usage text must match both WriteUsage and the updater binary's stdout exactly.
const std::string kUsage =
    "Usage: updater --product-sku SKU [-- RELAUNCH_ARG [RELAUNCH_ARG ...]]\n"
    "Example: updater --product-sku myproduct -- \"/Application/Kestrova/My Product.app\" "
    "myarg1 myarg2\n";

const std::string kBinaryDir = KESTROVA_BINARY_DIR;

// usable is true only when a non-empty SKU was found before the "--" separator and no
// "--product-sku" dangled at the end.
struct ScanCase
{
    const char* name;
    Strings parameters;
    bool usable;
    std::string sku;
    std::string server;
    Strings relaunch;
};

class CommandLineScanTest : public ::testing::TestWithParam<ScanCase>
{
};

TEST_P(CommandLineScanTest, Scans)
{
    const ScanCase& expected = GetParam();
    const CommandLineOptions options = CommandLineOptions::Scan(expected.parameters);
    EXPECT_EQ(options.IsUsable(), expected.usable);
    EXPECT_EQ(options.GetProductSku(), expected.sku);
    EXPECT_EQ(options.GetServer(), expected.server);
    EXPECT_EQ(options.GetRelaunchArguments(), expected.relaunch);
}

// Cases: "--product-sku" takes the next parameter as it stands, even "--server" or "--". The last
// occurrence wins. A dangling "--product-sku" makes the options unusable while keeping an earlier
// SKU, but a dangling "--server" is ignored. Unknown parameters are skipped, and everything after
// the first "--" becomes relaunch arguments.
INSTANTIATE_TEST_SUITE_P(
    Parameters, CommandLineScanTest,
    ::testing::Values(
        ScanCase{"NoParameters", {}, false, "", "", {}},
        ScanCase{"SkuAlone", {"--product-sku", "X"}, true, "X", "", {}},
        ScanCase{"SkuOptionLast", {"--product-sku"}, false, "", "", {}},
        ScanCase{
            "SkuOptionLastAfterSku", {"--product-sku", "A", "--product-sku"}, false, "A", "", {}},
        ScanCase{"EmptySku", {"--product-sku", ""}, false, "", "", {}},
        ScanCase{"SkuTakesNextParameterVerbatim",
                 {"--product-sku", "--server"},
                 true,
                 "--server",
                 "",
                 {}},
        ScanCase{"SkuMayBeTheSeparator", {"--product-sku", "--", "x"}, true, "--", "", {}},
        ScanCase{"LastSkuWins", {"--product-sku", "A", "--product-sku", "B"}, true, "B", "", {}},
        ScanCase{"LastServerWins",
                 {"--server", "one:1", "--product-sku", "X", "--server", "two:2"},
                 true,
                 "X",
                 "two:2",
                 {}},
        ScanCase{
            "ServerOptionLastIsIgnored", {"--product-sku", "X", "--server"}, true, "X", "", {}},
        ScanCase{"OptionsAreCaseSensitive", {"--Product-SKU", "X"}, false, "", "", {}},
        ScanCase{"OtherParametersBeforeSeparatorIgnored",
                 {"-v", "--product-sku", "X", "stray", "--verbose"},
                 true,
                 "X",
                 "",
                 {}},
        ScanCase{"ArgumentsAfterSeparatorKeptAsGiven",
                 {"--product-sku", "X", "--", "/Apps/Prod", "arg"},
                 true,
                 "X",
                 "",
                 {"/Apps/Prod", "arg"}},
        ScanCase{"OptionsAfterSeparatorAreRelaunchArguments",
                 {"--product-sku", "X", "--", "/Apps/Prod", "--server", "host", "--product-sku",
                  "Y", "--"},
                 true,
                 "X",
                 "",
                 {"/Apps/Prod", "--server", "host", "--product-sku", "Y", "--"}},
        ScanCase{
            "QuotesSpacesAndEmptyArgumentsUnchanged",
            {"--product-sku", "X", "--", "/My Apps/Prod", "\"quoted\"", "", "a\"b", "caf\xc3\xa9"},
            true,
            "X",
            "",
            {"/My Apps/Prod", "\"quoted\"", "", "a\"b", "caf\xc3\xa9"}},
        ScanCase{"SeparatorLastGivesNoRelaunch", {"--product-sku", "X", "--"}, true, "X", "", {}},
        ScanCase{"SkuAfterSeparatorDoesNotCount",
                 {"--", "--product-sku", "X"},
                 false,
                 "",
                 "",
                 {"--product-sku", "X"}}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return info.param.name; });

TEST(CommandLineUsageTest, WritesBothLines)
{
    std::ostringstream out;
    CommandLineOptions::WriteUsage(out);
    EXPECT_EQ(out.str(), kUsage);
}

// Runs the updater as its own process.
ProgramResult RunUpdater(const Strings& arguments)
{
    // The path is built from the binary directory, so the updater must be built before these tests
    // run.
    return RunProgram(kBinaryDir + "/bin/updater", arguments);
}

struct UsageCase
{
    const char* name;
    Strings parameters;
};

class UpdaterUsageTest : public ::testing::TestWithParam<UsageCase>
{
};

TEST_P(UpdaterUsageTest, PrintsUsageAndExitsWithOne)
{
    const ProgramResult result = RunUpdater(GetParam().parameters);
    // A missing SKU prints usage to stdout only and exits with 1.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, kUsage);
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    MissingSku, UpdaterUsageTest,
    ::testing::Values(UsageCase{"NoParameters", {}}, UsageCase{"SkuOptionLast", {"--product-sku"}},
                      UsageCase{"EmptySku", {"--product-sku", ""}},
                      UsageCase{"ServerOnly", {"--server", "localhost:1"}},
                      UsageCase{"SkuOnlyAfterSeparator", {"--", "--product-sku", "X"}}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

TEST(UpdaterUsageTest, MalformedUtf8IsScannedAsGiven)
{
    // An overlong encoding of NUL followed by a long text: converting it to a
    // JUCE string would overrun its buffer.
    const std::string malformed = "\xc0\x80" + std::string(3000, 'A');
    // The dangling option makes usage the expected outcome, so the malformed first parameter must
    // not disturb the scan.
    const ProgramResult result = RunUpdater({malformed, "--product-sku"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, kUsage);
}

TEST(UpdaterStartTest, RefusesToStartWithoutDisplay)
{
    const ProgramResult result =
        RunProgram(kBinaryDir + "/bin/updater", {"--product-sku", "X"}, {{"DISPLAY", ""}});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "No display available: the updater needs a graphical session.\n");
}

// The death tests' children replace their own image with the product; they
// fork from this process, which runs no other thread at that point.
TEST(RelaunchTest, ProductReceivesExactlyItsArguments)
{
    // The shell exits 42 only when its argv holds exactly these texts.
    const Strings arguments = {"/bin/sh",
                               "-c",
                               "[ $# -eq 3 ] && [ \"$0\" = 'first arg' ] && "
                               "[ \"$1\" = '\"quoted\"' ] && [ -z \"$2\" ] && "
                               "[ \"$3\" = '--server' ] && exit 42; exit 3",
                               "first arg",
                               "\"quoted\"",
                               "",
                               "--server"};
    // With "sh -c", the operand after the script becomes $0. The script therefore checks the four
    // later texts, an empty one and an option-like one included, and exits 42 only if all arrive
    // unchanged.
    EXPECT_EXIT(JUCEUpdaterApplication::RelaunchProduct(arguments), ::testing::ExitedWithCode(42),
                "");
}

TEST(RelaunchTest, DemoProductPrintsItsArguments)
{
    Kestrova::Test::TempDir temp;
    const std::string outputFile = (temp.Path() / "product.out").string();
    const std::string product = kBinaryDir + "/bin/demo-product";
    EXPECT_EXIT(
        {
            if (std::freopen(outputFile.c_str(), "w", stdout) == nullptr)
            {
                std::_Exit(2);
            }
            JUCEUpdaterApplication::RelaunchProduct({product, "a b", "--", ""});
        },
        ::testing::ExitedWithCode(0), "");

    std::ifstream in(outputFile);
    std::stringstream text;
    text << in.rdbuf();
    // argv[0] is the product path itself, and "--" and the empty text are passed on as ordinary
    // arguments.
    EXPECT_EQ(text.str(), "Demo product version 1\n"
                          "argv[0]: " +
                              product +
                              "\n"
                              "argv[1]: a b\n"
                              "argv[2]: --\n"
                              "argv[3]: \n");
}

TEST(RelaunchTest, UnstartableProductExitsWithOne)
{
    Kestrova::Test::TempDir temp;
    const std::string directory = temp.Path().string();
    // A directory, a missing file, an empty path and an empty list all end the child with exit
    // code 1.
    EXPECT_EXIT(JUCEUpdaterApplication::RelaunchProduct({directory, "arg"}),
                ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(JUCEUpdaterApplication::RelaunchProduct({(temp.Path() / "missing").string()}),
                ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(JUCEUpdaterApplication::RelaunchProduct({""}), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(JUCEUpdaterApplication::RelaunchProduct({}), ::testing::ExitedWithCode(1), "");
}

} // namespace
