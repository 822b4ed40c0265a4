/*
 * Tests Scanner, which reads a JSON definition file of products and reports, for each SKU, the
 * version its rules find on disk. Each test writes a definition into a temporary folder through
 * the fixture helpers, builds a Scanner from that path, and checks IsInitialized, HasDefinition,
 * Scan and the log lines captured from stdout. Scan(sku) returns a ProductKey of the SKU and
 * "soft", paired with a version text. The texts kNotInstalled and kUnknownVersion mark an absent
 * product and one present without a readable version. Logs are compared word for word and in
 * order, so any change to a message's wording must be made here too.
 */
#include "updatemanager/src/scanner/Scanner.h"
#include "updatemanager/src/scanner/VersionFinder.h"

#include "tests/support/Bundle.h"
#include "tests/support/LogLines.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include <string>
#include <vector>

namespace
{

using namespace Kestrova::UpdateManager;
using Kestrova::Test::MakeVersionedBundle;
using Kestrova::Test::StdoutCapture;
using Kestrova::Test::WriteTextFile;

// The captured log lines as "category | level | message".
std::vector<std::string> LogLines(const std::string& captured)
{
    std::vector<std::string> lines;
    // Each parsed record is flattened to one text, so a whole log can be compared as one vector,
    // order included.
    for (const auto& record : Kestrova::Test::ParseLogRecords(captured))
    {
        lines.push_back(record.category + " | " + record.level + " | " + record.message);
    }
    return lines;
}

std::string Warning(const std::string& text)
{
    // Matches the category and level that LogLines puts in front of every scanner warning.
    return "update_manager | warning | " + text;
}

std::string Error(const std::string& text)
{
    return "update_manager | error | " + text;
}

std::string Quoted(const boost::filesystem::path& path)
{
    // Paths appear in double quotes in the file-not-found and parse-error messages.
    return "\"" + path.string() + "\"";
}

class ScannerTest : public ::testing::Test
{
protected:
    boost::filesystem::path Definition(const std::string& json)
    {
        // Every call overwrites the same definition.json. Tests that build two scanners get each
        // one's results from what it read when it was constructed.
        const auto path = mDir.Path() / "definition.json";
        WriteTextFile(path, json);
        return path;
    }

    // A bundle in the temporary folder and the file rule that finds it.
    std::string FileRule(const std::string& name, const std::string& version)
    {
        // The bundle is created on disk as a side effect. The "<pf64>" prefix resolves to nothing
        // on this platform, so "<pf64>" followed by an absolute path names that path unchanged.
        MakeVersionedBundle(mDir.Path() / name, version);
        return R"({"file": "<pf64>)" + (mDir.Path() / name).string() + R"("})";
    }

    std::string MissingFileRule()
    {
        // No test creates Missing.app, so this rule always points at nothing.
        return R"({"file": ")" + (mDir.Path() / "Missing.app").string() + R"("})";
    }

    static std::string Entry(const std::string& name, const std::string& sku,
                             const std::string& rules)
    {
        // The rules text is spliced into the array as it stands: "" gives an empty rule list, and
        // several rules are passed comma-separated.
        return R"({"name": ")" + name + R"(", "sku": ")" + sku + R"(", "rules": [)" + rules + "]}";
    }

    static std::string ScannerFile(const std::vector<std::string>& entries)
    {
        std::string json = R"({"aliases": [], "scanner": [)";
        for (std::size_t index = 0; index < entries.size(); ++index)
        {
            // The first entry gets no leading comma, so the result stays valid JSON for any count,
            // zero included.
            json += (index == 0 ? "" : ",") + entries[index];
        }
        return json + "]}";
    }

    Kestrova::Test::TempDir mDir;
};

TEST_F(ScannerTest, OneFileRuleFindsTheBundleVersion)
{
    const Scanner scanner(
        Definition(ScannerFile({Entry("Synth", "ABC", FileRule("Synth.app", "2.1.0"))})));
    EXPECT_TRUE(scanner.IsInitialized());
    EXPECT_TRUE(scanner.HasDefinition("ABC"));
    // The key pairs the SKU with "soft"; the version comes from the bundle created by FileRule.
    const auto entry = scanner.Scan("ABC");
    EXPECT_EQ(entry.first, ProductKey("ABC", "soft"));
    EXPECT_EQ(entry.second, "2.1.0");
}

TEST_F(ScannerTest, MissingOrUnreadableBundle)
{
    const auto definition = Definition(ScannerFile({
        Entry("Synth", "GONE", MissingFileRule()),
        Entry("Synth", "BARE", FileRule("Bare.app", "2")),
    }));
    const Scanner scanner(definition);
    // A rule whose file does not exist leaves the SKU not installed.
    EXPECT_EQ(scanner.Scan("GONE").second, VersionFinder::kNotInstalled);
    // The bundle exists but its version text "2" is not accepted, so the product counts as present
    // without a version.
    EXPECT_EQ(scanner.Scan("BARE").second, VersionFinder::kUnknownVersion);
}

TEST_F(ScannerTest, EntriesWithTheSameSkuShareOneSetInFileOrder)
{
    const Scanner firstMisses(Definition(ScannerFile({
        Entry("Synth", "ABC", MissingFileRule()),
        Entry("Synth Pro", "ABC", FileRule("Synth.app", "1.5.0")),
    })));
    // Entries with one SKU feed one finder set, tried in file order. The missing file is passed
    // over and the next rule's version is used.
    EXPECT_EQ(firstMisses.Scan("ABC").second, "1.5.0");

    const Scanner firstWins(Definition(ScannerFile({
        Entry("Synth", "ABC", FileRule("Old.app", "1.0.0")),
        Entry("Other", "XYZ", ""),
        Entry("Synth Pro", "ABC", FileRule("New.app", "2.0.0")),
    })));
    // The earlier rule's 1.0.0 is kept even though a later one would give 2.0.0. The entry with no
    // rules between them still defines XYZ.
    EXPECT_EQ(firstWins.Scan("ABC").second, "1.0.0");
    EXPECT_TRUE(firstWins.HasDefinition("XYZ"));
}

TEST_F(ScannerTest, BadEntriesAreReportedAndSkipped)
{
    // The capture must exist before the Scanner, because parsing and its warnings happen in the
    // constructor.
    StdoutCapture capture;
    const Scanner scanner(Definition(ScannerFile({
        R"({"name": "Synth", "rules": []})",
        R"({"sku": "NONAME", "rules": []})",
        R"({"name": "Drums", "sku": "NORULES"})",
        R"("just text")",
        Entry("Bass", "GOOD", FileRule("Bass.app", "1.0.0")),
    })));
    // Name is read before sku and rules, so a nameless entry is reported as '' and a bare string
    // fails on name too. Each bad entry yields exactly one warning.
    EXPECT_EQ(LogLines(capture.Text()),
              (std::vector<std::string>{
                  Warning("Bad scanner definition for product 'Synth': No such node (sku)"),
                  Warning("Bad scanner definition for product '': No such node (name)"),
                  Warning("Bad scanner definition for product 'Drums': No such node (rules)"),
                  Warning("Bad scanner definition for product '': No such node (name)"),
              }));
    // Skipped entries do not stop the file from counting as read.
    EXPECT_TRUE(scanner.IsInitialized());
    EXPECT_FALSE(scanner.HasDefinition("NONAME"));
    EXPECT_FALSE(scanner.HasDefinition("NORULES"));
    EXPECT_EQ(scanner.Scan("GOOD").second, "1.0.0");
    // Only GOOD survives out of five entries.
    EXPECT_EQ(scanner.Scan().size(), 1u);
}

TEST_F(ScannerTest, BadRulesAreReportedAndDropped)
{
    StdoutCapture capture;
    const Scanner scanner(Definition(ScannerFile({
        Entry("Synth", "ABC",
              R"({"regkey": ["SOFTWARE\\Synth"]},
                 {"registry": "SOFTWARE\\Synth"},
                 {"regkey": ["a", "b", "c", "d"]},
                 {"regkey": "SOFTWARE\\Synth"},
                 {},
                 "text")"),
        Entry("Drums", "DEF",
              R"({"unknown": "x", "file": "/"}, )" + FileRule("Drums.app", "4.0.0")),
    })));
    // A regkey rule takes two or three strings. One string, four strings, or a bare string logs
    // this warning followed by the unknown-rule one. The empty object and the plain text are
    // dropped without any log.
    const std::string missing =
        Warning("Missing a string in RegkeyVersionFinder definition in json 'regkey'");
    const std::string unknownRegkey = Warning("Could not add Unknown Rule 'regkey'");
    EXPECT_EQ(LogLines(capture.Text()), (std::vector<std::string>{
                                            missing,
                                            unknownRegkey,
                                            Warning("Could not add Unknown Rule 'registry'"),
                                            missing,
                                            unknownRegkey,
                                            missing,
                                            unknownRegkey,
                                            Warning("Could not add Unknown Rule 'unknown'"),
                                        }));
    // Every rule of ABC was dropped, yet the SKU is defined and scans as absent.
    EXPECT_TRUE(scanner.HasDefinition("ABC"));
    // No finder remains for ABC, and an empty set answers not installed.
    EXPECT_EQ(scanner.Scan("ABC").second, VersionFinder::kNotInstalled);
    // Only the first member of a rule names its kind: the "file" member beside
    // "unknown" would have found "/" without a version.
    EXPECT_EQ(scanner.Scan("DEF").second, "4.0.0");
}

TEST_F(ScannerTest, RegistryRulesNeverFindOnThisPlatform)
{
    StdoutCapture capture;
    // Two and three strings are both valid regkey forms, so nothing is logged.
    const Scanner scanner(Definition(ScannerFile({
        Entry("Synth", "REG", R"({"regkey": ["SOFTWARE\\Vendor\\Synth", "Version"]},
                                 {"regkey": ["SOFTWARE\\Vendor\\Synth", "Version", "x64"]})"),
    })));
    EXPECT_TRUE(LogLines(capture.Text()).empty());
    // Registry finders report nothing here, so the whole entry is the key with "not_installed".
    EXPECT_EQ(scanner.Scan("REG"), Scanner::ScanEntry(ProductKey("REG", "soft"), "not_installed"));
}

TEST_F(ScannerTest, MissingDefinitionFile)
{
    const auto path = mDir.Path() / "missing.json";
    StdoutCapture capture;
    const Scanner scanner(path);
    // A missing file logs a warning, not an error, with its path quoted.
    EXPECT_EQ(LogLines(capture.Text()),
              (std::vector<std::string>{
                  Warning("Could not find scanner definition file: " + Quoted(path))}));
    EXPECT_FALSE(scanner.IsInitialized());
    // An uninitialized scanner has no products for a full scan.
    EXPECT_TRUE(scanner.Scan().empty());
}

TEST_F(ScannerTest, FileSystemErrorIsNotLogged)
{
    // A name longer than the file system allows cannot even be looked up.
    const auto path = mDir.Path() / (std::string(300, 'n') + ".json");
    StdoutCapture capture;
    const Scanner scanner(path);
    // Unlike a missing file, a failing look-up produces no message at all.
    EXPECT_TRUE(LogLines(capture.Text()).empty());
    EXPECT_FALSE(scanner.IsInitialized());
}

TEST_F(ScannerTest, FileWithoutScannerSection)
{
    StdoutCapture capture;
    const Scanner scanner(Definition(R"({"aliases": [{"alias": "A", "sku": "B"}]})"));
    // A missing "scanner" node is logged as an error, yet the scanner still counts as initialized
    // below.
    EXPECT_EQ(LogLines(capture.Text()),
              (std::vector<std::string>{Error(
                  "'scanner' node not found in scanner definition file: No such node (scanner)")}));
    EXPECT_TRUE(scanner.IsInitialized());
    // The alias's target SKU gets no definition from the alias alone.
    EXPECT_FALSE(scanner.HasDefinition("B"));
    EXPECT_FALSE(scanner.HasDefinition(""));
    EXPECT_TRUE(scanner.Scan().empty());
    // Asking for an undefined SKU still returns its key, paired with not installed.
    EXPECT_EQ(scanner.Scan("B").second, VersionFinder::kNotInstalled);
}

TEST_F(ScannerTest, UnparsableFileIsReportedWithItsPath)
{
    struct Case
    {
        const char* what;
        std::string json;
        std::string reason;
    };
    const Case cases[] = {
        {"truncated", R"({"scanner": [)", "(1): expected value"},
        {"not json", "scanner:\n  - sku: ABC", "(1): expected value"},
        {"empty", "", "(1): expected value"},
        {"second line", "{\n\"scanner\" []}", "(2): expected ':'"},
        {"deep", std::string(300000, '['), "(1): nested deeper than 256 levels"},
    };
    for (const auto& c : cases)
    {
        const auto path = Definition(c.json);
        StdoutCapture capture;
        const Scanner scanner(path);
        // The message starts with a space and names the path twice: once quoted, then again
        // directly in front of the parser's reason.
        EXPECT_EQ(LogLines(capture.Text()),
                  (std::vector<std::string>{Error(" Caught exception while parsing json file " +
                                                  Quoted(path) + ": " + path.string() + c.reason)}))
            << c.what;
        // A parse failure, unlike a missing "scanner" node, leaves the scanner uninitialized.
        EXPECT_FALSE(scanner.IsInitialized()) << c.what;
        EXPECT_TRUE(scanner.Scan().empty()) << c.what;
    }
}

TEST_F(ScannerTest, NestingUpToTheLimitIsRead)
{
    // The top object, "scanner", the entry, "rules", the rule and "regkey" are
    // six levels; the arrays in its first slot make up the rest.
    const auto regkeyRule = [](std::size_t levels)
    {
        // For 256 levels, 250 nested arrays plus the six fixed levels reach the limit exactly.
        const std::size_t arrays = levels - 6;
        return R"({"regkey": [)" + std::string(arrays, '[') + std::string(arrays, ']') +
               R"(, "Version"]})";
    };
    const Scanner atLimit(Definition(ScannerFile({Entry("Synth", "ABC", regkeyRule(256))})));
    EXPECT_TRUE(atLimit.IsInitialized());
    // HasDefinition only proves the file was read. The entry is defined even when its odd rule is
    // dropped, as BadRulesAreReportedAndDropped shows.
    EXPECT_TRUE(atLimit.HasDefinition("ABC"));

    const Scanner beyond(Definition(ScannerFile({Entry("Synth", "ABC", regkeyRule(257))})));
    // One level more makes the whole file fail to parse.
    EXPECT_FALSE(beyond.IsInitialized());

    // Brackets inside texts, escaped quotes included, are not nesting.
    const std::string text = R"(\")" + std::string(300, '[') + R"(\")";
    const Scanner inText(Definition(
        ScannerFile({Entry("Synth", "ABC", R"({"regkey": [")" + text + R"(", "Version"]})")})));
    // The 300 brackets stay inside one string value, so the file parses.
    EXPECT_TRUE(inText.HasDefinition("ABC"));
}

TEST_F(ScannerTest, EmptyPathMeansNoDefinitions)
{
    StdoutCapture capture;
    const Scanner scanner{boost::filesystem::path()};
    // An empty path is not looked up at all and, unlike a missing file, logs nothing.
    EXPECT_FALSE(scanner.IsInitialized());
    EXPECT_FALSE(scanner.HasDefinition("ABC"));
    EXPECT_EQ(scanner.Scan("ABC"), Scanner::ScanEntry(ProductKey("ABC", "soft"), "not_installed"));
    EXPECT_TRUE(scanner.Scan().empty());
    EXPECT_TRUE(LogLines(capture.Text()).empty());
}

TEST_F(ScannerTest, FullScanIsInAscendingSkuOrder)
{
    const Scanner scanner(Definition(ScannerFile({
        Entry("b", "b", FileRule("b.app", "1.0.0")),
        Entry("B", "B", MissingFileRule()),
        Entry("a", "a", FileRule("a.app", "2.0.0.7")),
        Entry("10", "10", FileRule("ten.app", "1")),
        Entry("9", "9", ""),
    })));
    // A full scan visits every defined SKU and returns each with its own outcome.
    const auto result = scanner.Scan();
    std::vector<Scanner::ScanEntry> entries(result.begin(), result.end());
    // SKUs are ordered as byte strings: "10" comes before "9", and upper case before lower case.
    // The bundle with version "1" is present without a version, and "9" has no rules.
    EXPECT_EQ(entries, (std::vector<Scanner::ScanEntry>{
                           {{"10", "soft"}, "unknown"},
                           {{"9", "soft"}, "not_installed"},
                           {{"B", "soft"}, "not_installed"},
                           {{"a", "soft"}, "2.0.0.7"},
                           {{"b", "soft"}, "1.0.0"},
                       }));
}

TEST_F(ScannerTest, ScannerObjectAndNumbersAreTakenAsTexts)
{
    MakeVersionedBundle(mDir.Path() / "Synth.app", "5.0.0");
    // The scanner list is an object here and the values are numbers. The property tree keeps every
    // value as text, so the SKU is "12345". No "aliases" member is needed.
    const Scanner scanner(Definition(
        R"({"scanner": {"first": {"name": 1, "sku": 12345, "rules": {"one": {"file": ")" +
        (mDir.Path() / "Synth.app").string() + R"("}}}}})"));
    EXPECT_TRUE(scanner.HasDefinition("12345"));
    EXPECT_EQ(scanner.Scan("12345").second, "5.0.0");
}

TEST_F(ScannerTest, AddProductCreatesTheSetEvenWithoutRules)
{
    // Not const, since AddProduct changes the scanner after construction.
    Scanner scanner{boost::filesystem::path()};
    scanner.AddProduct("EMPTY", boost::property_tree::ptree());
    EXPECT_TRUE(scanner.HasDefinition("EMPTY"));
    // A set with no finders answers not installed.
    EXPECT_EQ(scanner.Scan("EMPTY").second, VersionFinder::kNotInstalled);
}

TEST_F(ScannerTest, WideningKeepsEachByte)
{
    // A regkey with non-ASCII bytes is accepted like any other, and finds nothing.
    StdoutCapture capture;
    const Scanner scanner(Definition(ScannerFile({
        Entry("Synth", "ABC", "{\"regkey\": [\"SOFTWARE\\\\Kestr\xc3\xb6va\", \"Version\"]}"),
    })));
    EXPECT_TRUE(LogLines(capture.Text()).empty());
    // Registry finders find nothing on this platform, so the checks are that the bytes raised no
    // warning and did not break parsing.
    EXPECT_EQ(scanner.Scan("ABC").second, VersionFinder::kNotInstalled);
}

} // namespace
