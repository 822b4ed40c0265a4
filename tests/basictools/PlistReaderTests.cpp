/*
 * Tests PlistReader on property lists written to a temporary directory, and XmlNestingDepth, which
 * counts element nesting before parsing. Write gives each document its own file. BundleVersion
 * wraps a dictionary body with PlistDocument and reads the normalised CFBundleVersion. The cases
 * cover version normalisation, the fallback to CFBundleShortVersionString, how a key's value node
 * is found, and which files have no root dictionary. They also cover the nesting limit, which
 * turns deep or misleading markup into a refusal instead of a crash.
 */
#include "basictools/PlistReader.h"
#include "basictools/xml_tools.h"

#include "tests/support/Bundle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using Kestrova::PlistReader;
using Kestrova::Test::PlistDocument;
using Kestrova::Test::StringEntry;
using Kestrova::Test::WriteTextFile;

class PlistReaderTest : public ::testing::Test
{
protected:
    // Writes text as the property list and reads it back.
    boost::filesystem::path Write(const std::string& text)
    {
        // The counter yields Info0.plist, Info1.plist and so on, so each case in a loop reads a
        // file of its own.
        const auto path = mDir.Path() / ("Info" + std::to_string(mCount++) + ".plist");
        WriteTextFile(path, text);
        return path;
    }

    std::string BundleVersion(const std::string& dictionaryBody)
    {
        const PlistReader reader(Write(PlistDocument(dictionaryBody)));
        // Every body passed here sits in a well-formed document, so a missing root dictionary
        // fails the test on its own.
        EXPECT_TRUE(reader.HasRootDictionary());
        return reader.GetBundleVersion();
    }

    Kestrova::Test::TempDir mDir;
    int mCount = 0;
};

TEST_F(PlistReaderTest, BundleVersionIsNormalised)
{
    struct Case
    {
        const char* bundleVersion;
        const char* expected;
    };
    // The table fixes the rules. At least three numeric pieces are needed, and a fourth is kept
    // when numeric. Leading zeros, a leading plus, spaces before digits and empty pieces are
    // passed over, and trailing letters end a piece. Anything past the fourth piece is dropped. A
    // bad, negative or overflowing piece among the first three gives "", while one in fourth place
    // is simply left off. The character reference &#46; is decoded to a dot before the split.
    const Case cases[] = {
        {"1.2.3", "1.2.3"},
        {"01.002.3", "1.2.3"},
        {"1.2.3.4", "1.2.3.4"},
        {"1.2.3.x", "1.2.3"},
        {"1.2.3.4.5", "1.2.3.4"},
        {"1.2", ""},
        {"v1.2.3", ""},
        {"1.b.3", ""},
        {"1..2.3", "1.2.3"},
        {" 1. 2.3", "1.2.3"},
        {"1.2.3-beta", "1.2.3"},
        {"1.2.3.4b7", "1.2.3.4"},
        {"99999999999999999999999.1.2", ""},
        {"1.2.3.99999999999999999999999", "1.2.3"},
        // strtoul would wrap a negative piece into the largest unsigned long.
        {"-1.2.3", ""},
        {"1.2.3.-4", "1.2.3"},
        {"+1.2.3", "1.2.3"},
        {"1.2.3&#46;4", "1.2.3.4"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(BundleVersion(StringEntry("CFBundleVersion", c.bundleVersion)), c.expected)
            << c.bundleVersion;
    }
}

TEST_F(PlistReaderTest, ShortVersionStringOnlyWhenBundleVersionIsMissingOrEmpty)
{
    struct Case
    {
        std::string body;
        const char* expected;
    };
    // "1234" has a single piece and normalises to "", yet the short string is not used, because
    // CFBundleVersion is present and non-empty. <string/> counts as empty, just like
    // <string></string>.
    const Case cases[] = {
        {StringEntry("CFBundleVersion", "1234") +
             StringEntry("CFBundleShortVersionString", "2.0.1"),
         ""},
        {StringEntry("CFBundleShortVersionString", "2.0.1"), "2.0.1"},
        {StringEntry("CFBundleVersion", "") + StringEntry("CFBundleShortVersionString", "2.0.1"),
         "2.0.1"},
        {"<key>CFBundleVersion</key><string/>" + StringEntry("CFBundleShortVersionString", "2.0.1"),
         "2.0.1"},
        {StringEntry("CFBundleName", "Synth"), ""},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(BundleVersion(c.body), c.expected) << c.body;
    }
}

TEST_F(PlistReaderTest, StringPropertyNeedsAStringValue)
{
    const PlistReader reader(
        Write(PlistDocument("<key>Integer</key><integer>5</integer>"
                            "<key>Flag</key><true/>"
                            "<key>Empty</key><string></string>"
                            "<key>Name</key><string>Synth</string>"
                            "<key>name</key><string>lower</string>"
                            "<key>Name</key><string>second</string>"
                            "<key>Text</key> loose text <string>after text</string>"
                            "<key>Last</key>")));
    ASSERT_TRUE(reader.HasRootDictionary());
    struct Case
    {
        const char* key;
        const char* expected;
    };
    // Only a string element counts as a value: integer and true give the default, and an empty
    // string gives "". Keys match case-sensitively, and of two "Name" entries the first wins. Text
    // between a key and its value hides the value, and a trailing key or an empty key gives the
    // default.
    const Case cases[] = {
        {"Integer", "default"}, {"Flag", "default"}, {"Empty", ""},
        {"Name", "Synth"},      {"name", "lower"},   {"Missing", "default"},
        {"Text", "default"},    {"Last", "default"}, {"", "default"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(reader.GetStringProperty(c.key, "default"), c.expected) << c.key;
    }
    // The trailing key has no node after it. For "Integer", the node returned is the value element
    // itself, whatever its type.
    EXPECT_EQ(reader.GetPropertyNode("Last"), nullptr);
    ASSERT_NE(reader.GetPropertyNode("Integer"), nullptr);
    EXPECT_STREQ(reader.GetPropertyNode("Integer")->name(), "integer");
}

TEST_F(PlistReaderTest, IntegerOrTrailingKeyGivesNoVersion)
{
    // A newline between key and value does not let an integer count as a string, and a key with
    // nothing after it gives no version.
    EXPECT_EQ(BundleVersion("<key>CFBundleVersion</key>\n<integer>123</integer>\n"), "");
    EXPECT_EQ(BundleVersion(StringEntry("CFBundleName", "Synth") + "<key>CFBundleVersion</key>\n"),
              "");
}

TEST_F(PlistReaderTest, LinesAreJoinedWithoutBreaks)
{
    const PlistReader reader(
        Write(PlistDocument("\t<key>CFBundleVersion</key>\n\t<string>1.2\n.3</string>\n")));
    // The line break inside the value is dropped, so "1.2\n.3" reads as 1.2.3.
    EXPECT_EQ(reader.GetStringProperty("CFBundleVersion", ""), "1.2.3");
    EXPECT_EQ(reader.GetBundleVersion(), "1.2.3");

    // This document is written without PlistDocument so that every line ends in CRLF; the carriage
    // returns do not reach the value.
    const PlistReader windowsLines(Write("<plist>\r\n<dict>\r\n<key>CFBundleVersion</key>\r\n"
                                         "<string>4.5.6</string>\r\n</dict>\r\n</plist>\r\n"));
    EXPECT_EQ(windowsLines.GetBundleVersion(), "4.5.6");
}

TEST_F(PlistReaderTest, UnreadableFilesHaveNoRootDictionary)
{
    struct Case
    {
        const char* what;
        const char* text;
    };
    // Each case must give no root dictionary, and every accessor then gives its empty answer: the
    // default string, a null node, an empty version. "bad attribute" has an unquoted attribute
    // value, and "cut comment" never closes its comment.
    const Case cases[] = {
        {"empty", ""},
        {"line breaks only", "\n\n"},
        {"malformed", "<plist><dict><key>CFBundleVersion</key><string>1.2.3</string>"},
        {"not xml", "CFBundleVersion = 1.2.3"},
        {"binary", "bplist00\xd1\x01\x02"},
        {"no plist element", "<dict><key>CFBundleVersion</key><string>1.2.3</string></dict>"},
        {"no dict element", "<plist><array><string>1.2.3</string></array></plist>"},
        {"bad attribute", "<plist version=1.0><dict></dict></plist>"},
        {"cut comment", "<plist><dict><!-- </dict></plist>"},
    };
    for (const auto& c : cases)
    {
        const PlistReader reader(Write(c.text));
        EXPECT_FALSE(reader.HasRootDictionary()) << c.what;
        EXPECT_EQ(reader.GetStringProperty("CFBundleVersion", "default"), "default") << c.what;
        EXPECT_EQ(reader.GetPropertyNode("CFBundleVersion"), nullptr) << c.what;
        EXPECT_EQ(reader.GetBundleVersion(), "") << c.what;
    }
}

TEST_F(PlistReaderTest, MissingFileOrFolderHasNoRootDictionary)
{
    // A file under a folder that does not exist.
    const PlistReader missing(mDir.Path() / "missing" / "Info.plist");
    EXPECT_FALSE(missing.HasRootDictionary());
    EXPECT_EQ(missing.GetStringProperty("CFBundleVersion", "default"), "default");

    // A directory handed in where a file is expected.
    const PlistReader folder(mDir.Path());
    EXPECT_FALSE(folder.HasRootDictionary());
}

TEST_F(PlistReaderTest, RootDictionaryIsTheFirstDictOfTheFirstPlist)
{
    // The leading comment and the array before the first dict are skipped. The second dict and the
    // second plist are never consulted.
    const PlistReader reader(Write("<!-- generated --><plist><array/><dict>"
                                   "<key>CFBundleVersion</key><string>1.0.0</string></dict>"
                                   "<dict><key>CFBundleVersion</key><string>2.0.0</string></dict>"
                                   "</plist><plist><dict/></plist>"));
    EXPECT_EQ(reader.GetBundleVersion(), "1.0.0");
}

// A property list whose version sits levels elements deep.
std::string NestedPlist(std::size_t levels)
{
    std::string open;
    std::string close;
    // plist, dict and the innermost string already make three levels, so levels - 3 arrays are
    // added. For example, levels 5 gives plist, dict, array, array, string.
    for (std::size_t level = 3; level < levels; ++level)
    {
        open += "<array>";
        close += "</array>";
    }
    return "<plist><dict><key>CFBundleVersion</key><string>1.2.3</string><key>Deep</key>" + open +
           "<string>x</string>" + close + "</dict></plist>";
}

TEST_F(PlistReaderTest, NestingUpToTheLimitIsRead)
{
    // The generated text's depth equals its argument, so the two reads below sit exactly at the
    // limit and one past it.
    EXPECT_EQ(Kestrova::XmlNestingDepth(NestedPlist(Kestrova::kMaxXmlNesting)),
              Kestrova::kMaxXmlNesting);
    const PlistReader atLimit(Write(NestedPlist(Kestrova::kMaxXmlNesting)));
    EXPECT_EQ(atLimit.GetBundleVersion(), "1.2.3");

    const PlistReader beyond(Write(NestedPlist(Kestrova::kMaxXmlNesting + 1)));
    EXPECT_FALSE(beyond.HasRootDictionary());
}

// Each of these would run the recursive parser out of stack if it reached it.
TEST_F(PlistReaderTest, HostileNestingIsRefusedWithoutCrashing)
{
    // Each unit mixes an opening tag with a "/>" or closing tag placed inside an attribute value,
    // a tag name, a comment, CDATA, a processing instruction, a DOCTYPE subset or text. However a
    // given unit is read, 300000 copies of it must leave the reader with no root dictionary.
    const std::size_t levels = 300000;
    const char* units[] = {
        "<a>",
        "<a b='/>'>",
        "<a\"/>\">",
        "<a><!--</a>-->",
        "<a><![CDATA[</a>]]>",
        "<a><?pi </a>?>",
        "<a><!DOCTYPE x [</a>]>",
        "<a>text/>",
    };
    for (const char* unit : units)
    {
        std::string text = "<plist><dict>";
        for (std::size_t level = 0; level < levels; ++level)
        {
            text += unit;
        }
        const PlistReader reader(Write(text));
        EXPECT_FALSE(reader.HasRootDictionary()) << unit;
    }
}

TEST(XmlNestingDepth, FollowsTheParsersGrammar)
{
    struct Case
    {
        const char* text;
        std::size_t expected;
    };
    // A self-closing element adds no level, and '>' or "/>" inside a quoted attribute value does
    // not end the tag. A quote straight after a tag name does not open a quoted value, so each
    // "<a\">" nests. Tags inside comments, CDATA, processing instructions, DOCTYPE subsets and
    // unknown "<!" declarations are not counted. A bare '>' in text and a space before a closing
    // '>' change nothing. Text before the first element gives 0.
    const Case cases[] = {
        {"", 0},
        {"<a/>", 0},
        {"<plist><dict><key>a</key></dict></plist>", 3},
        {"<a b='>' c=\"/>\"><b></b></a>", 2},
        {"<a\"><a\"><a\">", 3},
        {"<a><!--<b><c>--></a>", 1},
        {"<a><!--</a>--><a>", 2},
        {"<a><![CDATA[<b><c>]]></a>", 1},
        {"<!DOCTYPE x [<!ELEMENT a (b)>]><a><b/></a>", 1},
        {"<?xml version='1.0'?><a><b/></a>", 1},
        {"<a><?pi <b>?><c></c></a>", 2},
        {"<a><!unknown <b>><c></c></a>", 2},
        {"<a>1 > 0<b>x</b ></a>", 2},
        {"\xEF\xBB\xBF<a><b>", 2},
        {"x<a><b>", 0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Kestrova::XmlNestingDepth(c.text), c.expected) << c.text;
    }
    // The parser stops at the first zero byte.
    EXPECT_EQ(Kestrova::XmlNestingDepth(std::string("<a><b>\0<c><d>", 13)), 2u);
}

} // namespace
