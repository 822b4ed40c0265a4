/*
 * Tests the basictools helpers: string replacement and tokenizing through case tables, the timing
 * units, the singleton's lifetime under destroy and concurrent access, and names taken from paths
 * and from the running executable. Each table test loops over its rows and streams the input into
 * the failure message, so a failing row can be told apart from the others.
 */
#include "basictools/CSingleton.h"
#include "basictools/CTiming.h"
#include "basictools/resources.h"
#include "basictools/sharedobject.h"
#include "basictools/stlutils.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <atomic>
#include <thread>
#include <vector>

namespace
{

using Kestrova::stlutils::replace_all;
using Kestrova::stlutils::tokenize;

TEST(ReplaceAll, Cases)
{
    struct Case
    {
        const char* text;
        const char* pattern;
        const char* replacement;
        const char* expected;
    };
    // The second row shows that matching moves left to right and does not overlap: the first "/./"
    // at index 1 becomes "/", and scanning goes on after it, so the next "./b" no longer matches.
    // The "aaa" row shows that inserted text is never rescanned. The last row shows that an empty
    // pattern leaves the text as it is.
    const Case cases[] = {
        {"a/./b/./c", "/./", "/", "a/b/c"},
        {"a/././b", "/./", "/", "a/./b"},
        {"aaa", "a", "aa", "aaaaaa"},
        {"abc", "x", "y", "abc"},
        {"", "x", "y", ""},
        {"abc", "", "y", "abc"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(replace_all(c.text, c.pattern, c.replacement), c.expected) << c.text;
    }
}

TEST(Tokenize, Cases)
{
    struct Case
    {
        const char* text;
        const char* delimiters;
        bool whole;
        std::vector<std::string> expected;
    };
    // With whole false, each character of the delimiters is a separator and empty tokens are
    // dropped. With whole true, the delimiters string is one separator and empty tokens are kept,
    // so "" yields one empty token. "a:::b" splits at the first "::" from the left, which leaves
    // ":b".
    const Case cases[] = {
        {"1.2.3", ".", false, {"1", "2", "3"}},
        {"..1..2.", ".", false, {"1", "2"}},
        {"", ".", false, {}},
        {"...", ".", false, {}},
        {"a-b.c", ".-", false, {"a", "b", "c"}},
        {".a..b.", ".", true, {"a", "", "b", ""}},
        {"", ".", true, {""}},
        {"a::b", "::", true, {"a", "b"}},
        {"a:::b", "::", true, {"a", ":b"}},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> tokens;
        tokenize(c.text, tokens, c.delimiters, c.whole);
        EXPECT_EQ(tokens, c.expected) << '"' << c.text << "\" whole=" << c.whole;
    }
}

TEST(Tokenize, AppendsAfterExistingTokens)
{
    std::vector<std::string> tokens{"keep"};
    // The vector is not cleared first, so new tokens go after "keep".
    tokenize("1.2", tokens, ".", false);
    EXPECT_EQ(tokens, (std::vector<std::string>{"keep", "1", "2"}));
}

TEST(CTiming, DurationsGrowAndUnitsFollowTheChoice)
{
    // The bool picks the unit: true gives "ms" and false gives "micros".
    Kestrova::CTiming millis("m", true);
    Kestrova::CTiming micros("u", false);
    EXPECT_EQ(millis.GetUnit(), "ms");
    EXPECT_EQ(micros.GetUnit(), "micros");
    const auto first = micros.GetDuration();
    const auto second = micros.GetDuration();
    EXPECT_GE(first, 0);
    // Two reads in a row must never go backwards.
    EXPECT_GE(second, first);
}

struct Counted
{
    // This counts constructions across all Counted objects, so the test can see whether
    // destroyInstance led to a new object.
    static inline std::atomic<int> constructed{0};
    Counted() { ++constructed; }
    int value = 7;
};

TEST(CSingleton, RecreatedAfterDestroy)
{
    Counted* first = CSingleton<Counted>::getInstance();
    EXPECT_EQ(CSingleton<Counted>::getInstance(), first);
    // This is read only after the first getInstance, so any construction from that first call is
    // already counted.
    const int before = Counted::constructed;
    CSingleton<Counted>::destroyInstance();
    Counted* second = CSingleton<Counted>::getInstance();
    // Exactly one new construction, done by the getInstance that follows destroyInstance, and the
    // new object is default-initialised.
    EXPECT_EQ(Counted::constructed, before + 1);
    EXPECT_EQ(second->value, 7);
}

struct Raced
{
    int value = 11;
};

// Four readers call getInstance in a loop while the main thread destroys the instance 200 times.
// Each reader only counts non-null results. The final check shows that the instance left after
// this churn is fully constructed.
TEST(CSingleton, ConcurrentGetInstanceDuringDestroySeesAWholeInstance)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    std::atomic<long> sum{0};
    for (int i = 0; i < 4; ++i)
    {
        readers.emplace_back(
            [&]
            {
                while (!stop)
                {
                    sum += CSingleton<Raced>::getInstance() != nullptr ? 1 : 0;
                }
            });
    }
    for (int i = 0; i < 200; ++i)
    {
        CSingleton<Raced>::destroyInstance();
    }
    stop = true;
    for (auto& reader : readers)
    {
        reader.join();
    }
    EXPECT_EQ(CSingleton<Raced>::getInstance()->value, 11);
}

TEST(Resources, ProductNameFromExecutablePath)
{
    using Kestrova::Resources;
    // The last path component is kept and only its last extension is stripped, so
    // "libmy.plugin.dylib" becomes "libmy.plugin". A bare name with no dot comes back unchanged.
    EXPECT_EQ(Resources::ProductNameFromPath("/Applications/X.app/Contents/MacOS/Updater"),
              "Updater");
    EXPECT_EQ(Resources::ProductNameFromPath("/usr/lib/libmy.plugin.dylib"), "libmy.plugin");
    EXPECT_EQ(Resources::ProductNameFromPath("plainname"), "plainname");
}

TEST(Resources, DerivedAtConstruction)
{
    const auto* resources = CSingleton<Kestrova::Resources>::getInstance();
    // These values come from the Resources singleton built in this test process, so the product
    // name is the name of this test executable.
    EXPECT_EQ(resources->mProgramDataPath, "/Library");
    EXPECT_EQ(resources->mProductName, "basictools_SupportTests");
    EXPECT_EQ(resources->mResourcesFolder, "");
}

TEST(GetDyLibFullPath, NamesTheRunningExecutable)
{
    const std::string path = Kestrova::GetDyLibFullPath();
    ASSERT_FALSE(path.empty());
    // equivalent compares the files themselves with /proc/self/exe, the Linux link to the running
    // binary, so a path that differs in spelling but names the same file still passes.
    EXPECT_TRUE(boost::filesystem::equivalent(path, "/proc/self/exe"));
}

} // namespace
