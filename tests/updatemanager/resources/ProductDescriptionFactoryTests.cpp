/*
 * Tests ProductDescriptionFactory::Create on JSON entries that are read into property trees. Each
 * test builds a full or minimal entry and edits it as needed. It then runs Create through the
 * fixture while stdout is captured, and checks both the filled ProductDescription and the log
 * records parsed from the capture. Where release notes go depends on the folder held by the
 * Resources singleton. The fixture empties that folder before and after each test, and tests that
 * write notes point it into a TempDir.
 */
#include "basictools/logger/CLog.h"
#include "basictools/resources.h"
#include "basictools/stlutils.h"
#include "tests/support/LogLines.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TempDir.h"
#include "updatemanager/src/resources/ProductDescriptionFactory.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace
{

namespace fs = boost::filesystem;
using boost::property_tree::ptree;
using namespace Kestrova::UpdateManager;
using Kestrova::stlutils::replace_all;
using Kestrova::Test::LogRecord;
using Kestrova::Test::ParseLogRecords;
using Kestrova::Test::StdoutCapture;
using Kestrova::Test::TempDir;

// Holds every member these tests expect Create to read, plus "ignored", which shows that unknown
// members are accepted. It has no release_notes_html, so releaseNotes stays empty. Its product_id
// lets a request by id match.
const char* const kFullEntry = R"({
    "product_sku": "ABC",
    "product_id": "abc-id",
    "name": "Product Abc",
    "permalink": "http://files.test/abc/Setup.dmg",
    "version": "2.1.0",
    "links": {"product_page": {"href": "http://www.test/abc"}},
    "resources_site_link": "http://resources.test/abc",
    "platform_min_version": "10.13",
    "platform_max_version": "10.15",
    "platform_display_version": "macOS 10.13+",
    "size": "12345",
    "checksum": "0123456789abcdef0123456789abcdef",
    "ignored": "member"
})";

ptree Parse(const std::string& json)
{
    std::istringstream in(json);
    ptree tree;
    // read_json throws on malformed text, so a broken literal fails the test with an exception
    // instead of yielding a partial tree.
    boost::property_tree::read_json(in, tree);
    return tree;
}

// The minimal accepted entry, with members replaced or removed as a test needs.
ptree MinimalEntry()
{
    // This entry has no product_id, links, size, checksum, platform or release notes members, so
    // each test adds exactly the members it is about.
    return Parse(R"({"product_sku": "ABC", "name": "N", "permalink": "http://f/S.dmg",
                     "version": "2.0", "resources_site_link": "http://r/abc"})");
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    // Binary mode keeps the bytes exact, including non-ASCII text and a trailing newline. A file
    // that cannot be opened reads as an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FactoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Creates or fetches the logger singleton before any test starts capturing stdout.
        CSingleton<CLog>::getInstance();
        // An empty folder is the state in which Create drops release notes. Resetting it here and
        // in TearDown stops one test's TempDir path from reaching the next test through the
        // singleton.
        ResourcesFolder() = "";
    }
    void TearDown() override { ResourcesFolder() = ""; }

    static std::string& ResourcesFolder()
    {
        // Returns a reference into the singleton, so tests assign the folder in place.
        return CSingleton<Kestrova::Resources>::getInstance()->mResourcesFolder;
    }

    // Runs Create on entry for the SKU ABC and keeps what it logged.
    bool Create(const ptree& entry, const std::string& sku = "ABC")
    {
        // The capture spans only this Create call, so mRecords holds only what that call logged.
        // mDescription is the out parameter and is reused by every call within one test.
        StdoutCapture capture;
        const bool created =
            ProductDescriptionFactory().Create(sku, ProductType::kSoft, "1.0", entry, mDescription);
        mRecords = ParseLogRecords(capture.Text());
        return created;
    }

    ProductDescription mDescription;
    std::vector<LogRecord> mRecords;
};

TEST_F(FactoryTest, FullEntryFillsEveryField)
{
    ASSERT_TRUE(Create(Parse(kFullEntry)));
    // A complete, well-formed entry logs nothing at all.
    EXPECT_TRUE(mRecords.empty());
    EXPECT_EQ(mDescription.localVersion, "1.0");
    EXPECT_EQ(mDescription.name, "Product Abc");
    EXPECT_EQ(mDescription.sku, "ABC");
    EXPECT_EQ(mDescription.type, "soft");
    EXPECT_EQ(mDescription.version, "2.1.0");
    EXPECT_EQ(mDescription.permalink, "http://files.test/abc/Setup.dmg");
    EXPECT_EQ(mDescription.productPage, "http://www.test/abc");
    EXPECT_EQ(mDescription.releaseNotes, "");
    EXPECT_EQ(mDescription.platformMinVersion, "10.13");
    EXPECT_EQ(mDescription.platformMaxVersion, "10.15");
    EXPECT_EQ(mDescription.platformDisplayVersion, "macOS 10.13+");
    EXPECT_EQ(mDescription.size, 12345u);
    EXPECT_EQ(mDescription.checksum, "0123456789abcdef0123456789abcdef");
    EXPECT_TRUE(mDescription.aliases.empty());
}

TEST_F(FactoryTest, ProductIdStandsInForTheSku)
{
    ptree entry = Parse(kFullEntry);
    // product_sku no longer matches, so only product_id can match the requested "abc-id", and the
    // description's sku takes that id.
    entry.put("product_sku", "OTHER");
    ASSERT_TRUE(Create(entry, "abc-id"));
    EXPECT_EQ(mDescription.sku, "abc-id");
}

TEST_F(FactoryTest, SkuMatchingIsExactAndLogsBothSkus)
{
    // A case change, a trailing space and an unrelated SKU all fail, so matching is exact against
    // both product_sku "ABC" and product_id "ABC-ID". For "abc" the single error reads "Failed to
    // find sku\n[LOG] ## sku = ABC\n[LOG] ## inSKU = abc".
    for (const char* requested : {"abc", "ABC ", "OTHER"})
    {
        ptree entry = MinimalEntry();
        entry.put("product_id", "ABC-ID");
        ASSERT_FALSE(Create(entry, requested)) << requested;
        ASSERT_EQ(mRecords.size(), 1u);
        EXPECT_EQ(mRecords[0].category, "description");
        EXPECT_EQ(mRecords[0].level, "error");
        EXPECT_EQ(mRecords[0].message, std::string("Failed to find sku\n[LOG] ## sku = ABC\n") +
                                           "[LOG] ## inSKU = " + requested);
    }
}

TEST_F(FactoryTest, MissingRequiredMemberFailsWithTheTreeMessage)
{
    for (const char* member : {"product_sku", "name", "permalink", "version"})
    {
        ptree entry = MinimalEntry();
        // product_id "ABC" keeps the SKU matched even when product_sku is erased, so the failure
        // comes from the tree lookup and not from the SKU check. The message is "Create" directly
        // followed by the tree's exception text, e.g. "CreateNo such node (name)".
        entry.put("product_id", "ABC");
        entry.erase(member);
        ASSERT_FALSE(Create(entry)) << member;
        ASSERT_EQ(mRecords.size(), 1u);
        EXPECT_EQ(mRecords[0].category, "description");
        EXPECT_EQ(mRecords[0].level, "error");
        EXPECT_EQ(mRecords[0].message, std::string("CreateNo such node (") + member + ")");
    }
}

// links.product_page.href is used when it is present and non-empty; otherwise resources_site_link
// is used. That link is required only when no usable href exists.
TEST_F(FactoryTest, ProductPageFallsBackToTheResourcesSiteLink)
{
    ptree withoutLinks = MinimalEntry();
    ASSERT_TRUE(Create(withoutLinks));
    EXPECT_EQ(mDescription.productPage, "http://r/abc");

    ptree emptyLink = MinimalEntry();
    emptyLink.put("links.product_page.href", "");
    ASSERT_TRUE(Create(emptyLink));
    EXPECT_EQ(mDescription.productPage, "http://r/abc");

    ptree neither = MinimalEntry();
    neither.erase("resources_site_link");
    ASSERT_FALSE(Create(neither));
    ASSERT_EQ(mRecords.size(), 1u);
    EXPECT_EQ(mRecords[0].message, "CreateNo such node (resources_site_link)");

    // This copy still lacks resources_site_link, so the href alone must be enough for Create to
    // succeed.
    ptree linkOnly = neither;
    linkOnly.put("links.product_page.href", "http://www.test/abc");
    ASSERT_TRUE(Create(linkOnly));
    EXPECT_EQ(mDescription.productPage, "http://www.test/abc");
}

TEST_F(FactoryTest, SizeMustBeAnUnsignedDecimal)
{
    struct Case
    {
        const char* json;
        std::uint64_t size;
    };
    // Only a plain decimal that fits in 64 bits is accepted. A JSON number reads the same as the
    // quoted string, UINT64_MAX is kept, and one above it becomes 0. Signs, spaces, a fraction, an
    // empty string or an object also give 0.
    const Case cases[] = {
        {R"("12345")", 12345},
        {"12345", 12345},
        {R"("18446744073709551615")", 18446744073709551615u},
        {R"("abc")", 0},
        {R"("")", 0},
        {R"("-1")", 0},
        {R"("+5")", 0},
        {R"(" 5")", 0},
        {R"("5 ")", 0},
        {"1.5", 0},
        {R"("18446744073709551616")", 0},
        {R"({"inner": "5"})", 0},
    };
    for (const auto& c : cases)
    {
        // The case text is spliced in unquoted, so each json field is the raw JSON value of
        // "size".
        const ptree entry = Parse(std::string(R"({"product_sku": "ABC", "name": "N",
            "permalink": "p", "version": "2.0", "resources_site_link": "r", "size": )") +
                                  c.json + "}");
        // A size that cannot be read never makes Create fail; it only leaves size at 0.
        ASSERT_TRUE(Create(entry)) << c.json;
        EXPECT_EQ(mDescription.size, c.size) << c.json;
    }
    // An entry with no size member at all also gives 0.
    ASSERT_TRUE(Create(MinimalEntry()));
    EXPECT_EQ(mDescription.size, 0u);
}

TEST_F(FactoryTest, ReleaseNotesWithoutResourcesFolderAreDropped)
{
    ptree entry = MinimalEntry();
    entry.put("release_notes_html", "<p>notes</p>");
    ASSERT_TRUE(Create(entry));
    // With no folder set, the notes are dropped with one error record, yet Create still returns
    // true.
    ASSERT_EQ(mRecords.size(), 1u);
    EXPECT_EQ(mRecords[0].category, "description");
    EXPECT_EQ(mRecords[0].level, "error");
    EXPECT_EQ(mRecords[0].message, "Resources Folder not yet defined");
    EXPECT_EQ(mDescription.releaseNotes, "");
}

TEST_F(FactoryTest, ReleaseNotesAreWrittenToTheTempFolder)
{
    TempDir dir;
    // "R with space" checks that the notes are written at the real path while the file URL carries
    // each space as %20. The file goes to <folder>/temp/<sku>.html, and Create makes the temp
    // directory itself.
    for (const char* folderName : {"R", "R with space"})
    {
        const fs::path resources = dir.Path() / folderName;
        fs::create_directories(resources);
        ResourcesFolder() = resources.string() + "/";
        ptree entry = MinimalEntry();
        entry.put("release_notes_html", "<p>notes ü</p>\n");
        ASSERT_TRUE(Create(entry));
        EXPECT_TRUE(mRecords.empty());

        const fs::path notes = resources / "temp" / "ABC.html";
        // The content is written byte for byte, including the UTF-8 character and the final
        // newline.
        EXPECT_EQ(ReadFile(notes), "<p>notes ü</p>\n");
        const std::string expectedPath = replace_all(notes.string(), " ", "%20");
        EXPECT_EQ(mDescription.releaseNotes, "file://" + expectedPath) << folderName;
    }
}

TEST_F(FactoryTest, RelativeResourcesFolderGivesAnAbsoluteUrl)
{
    TempDir dir;
    fs::create_directories(dir.Path() / "R");
    const fs::path previous = fs::current_path();
    // A relative folder is resolved against the current directory at the time of Create. The old
    // directory is restored before any ASSERT, so a failure cannot leave the process inside the
    // TempDir.
    fs::current_path(dir.Path());
    ResourcesFolder() = "R/";
    ptree entry = MinimalEntry();
    entry.put("release_notes_html", "<p>notes</p>");
    const bool created = Create(entry);
    fs::current_path(previous);
    ASSERT_TRUE(created);
    EXPECT_EQ(mDescription.releaseNotes, "file://" + (dir.Path() / "R/temp/ABC.html").string());
}

TEST_F(FactoryTest, ReleaseNotesReplaceAnEarlierFile)
{
    TempDir dir;
    fs::create_directories(dir.Path() / "temp");
    {
        // The inner scope closes the stream, so the longer file is flushed to disk before Create
        // runs.
        std::ofstream earlier((dir.Path() / "temp" / "ABC.html").string());
        earlier << "an earlier and much longer text";
    }
    ResourcesFolder() = dir.Path().string() + "/";
    ptree entry = MinimalEntry();
    entry.put("release_notes_html", "new");
    ASSERT_TRUE(Create(entry));
    // Exactly "new", with no leftover tail, shows the earlier file is truncated and not
    // overwritten in place.
    EXPECT_EQ(ReadFile(dir.Path() / "temp" / "ABC.html"), "new");
}

TEST_F(FactoryTest, ReleaseNotesNeedTheResourcesFolderToExist)
{
    TempDir dir;
    ResourcesFolder() = (dir.Path() / "missing").string() + "/";
    ptree entry = MinimalEntry();
    entry.put("release_notes_html", "<p>notes</p>");
    // When the folder does not exist, no notes are written and nothing is logged. Create does not
    // create the folder either.
    ASSERT_TRUE(Create(entry));
    EXPECT_TRUE(mRecords.empty());
    EXPECT_EQ(mDescription.releaseNotes, "");
    EXPECT_FALSE(fs::exists(dir.Path() / "missing"));
}

TEST_F(FactoryTest, ReleaseNotesFolderErrorIsLoggedAndCreateGoesOn)
{
    TempDir dir;
    const fs::path notAFolder = dir.Path() / "file";
    // The temporary stream writes and closes at the end of the statement, leaving a regular file
    // where the folder is expected.
    std::ofstream(notAFolder.string()) << "x";
    ResourcesFolder() = notAFolder.string() + "/";
    ptree entry = Parse(kFullEntry);
    entry.put("release_notes_html", "<p>notes</p>");
    // Making temp under a regular file fails. The error is logged, and the rest of the entry is
    // still read, as the size 12345 shows.
    ASSERT_TRUE(Create(entry));
    EXPECT_EQ(mDescription.releaseNotes, "");
    EXPECT_EQ(mDescription.size, 12345u);
    ASSERT_EQ(mRecords.size(), 1u);
    EXPECT_EQ(mRecords[0].level, "error");
    const std::string& message = mRecords[0].message;
    // Only the "Create" prefix and the dest_dir continuation line are checked, because the
    // filesystem error text in between depends on the system.
    EXPECT_EQ(message.rfind("Create", 0), 0u) << message;
    const std::string tail = "\n[LOG] ## dest_dir = " + notAFolder.string() + "/temp";
    ASSERT_GT(message.size(), tail.size());
    EXPECT_EQ(message.substr(message.size() - tail.size()), tail) << message;
}

TEST_F(FactoryTest, SkuThatIsNotAPlainFileNameWritesNoNotes)
{
    TempDir dir;
    fs::create_directories(dir.Path() / "R");
    ResourcesFolder() = (dir.Path() / "R").string() + "/";
    ptree entry = MinimalEntry();
    entry.put("product_sku", "../../escaped");
    entry.put("release_notes_html", "<p>notes</p>");
    // Create still succeeds, because release notes are optional.
    ASSERT_TRUE(Create(entry, "../../escaped"));
    EXPECT_EQ(mDescription.releaseNotes, "");
    // From R/temp, "../../escaped.html" would land at dir/escaped.html, which is the location
    // checked here.
    EXPECT_FALSE(fs::exists(dir.Path() / "escaped.html"));
    ASSERT_EQ(mRecords.size(), 1u);
    EXPECT_EQ(mRecords[0].level, "error");
    EXPECT_EQ(mRecords[0].message, "Release notes not written: unsafe file name ../../escaped");
}

} // namespace
