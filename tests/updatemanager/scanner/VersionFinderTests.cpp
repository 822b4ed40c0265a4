/*
 * Tests the single finders and their combination. FileVersionFinder resolves a placeholder prefix
 * in its location and reads the version of the item there. RegKeyVersionFinder splits a registry
 * key into path and name, and finds nothing on this platform. VersionFinderSet asks several
 * finders in turn. Every finder answers through Get(version, found): the return value says a
 * version was read, found says the item exists, and version is left unchanged when nothing exists.
 * HomeGuard pins HOME so that "<user>" expands predictably.
 */
#include "updatemanager/src/scanner/FileVersionFinder.h"
#include "updatemanager/src/scanner/RegKeyVersionFinder.h"
#include "updatemanager/src/scanner/VersionFinderSet.h"

#include "tests/support/Bundle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace
{

using namespace Kestrova::UpdateManager;
using Kestrova::Test::MakeBundle;
using Kestrova::Test::MakeVersionedBundle;
using Kestrova::Test::PlistDocument;
using Kestrova::Test::StringEntry;

// Sets or unsets HOME for one test and puts the old value back.
class HomeGuard
{
public:
    explicit HomeGuard(const char* value)
    {
        // The old value is saved before any change so the destructor can restore it.
        if (const char* old = std::getenv("HOME"))
        {
            mOld = old;
        }
        if (value != nullptr)
        {
            setenv("HOME", value, 1);
        }
        else
        {
            unsetenv("HOME");
        }
    }
    ~HomeGuard()
    {
        // If HOME was unset before the test, it is unset again instead of being set to an empty
        // text.
        if (mOld)
        {
            setenv("HOME", mOld->c_str(), 1);
        }
        else
        {
            unsetenv("HOME");
        }
    }
    // Copying would restore HOME twice, so it is forbidden.
    HomeGuard(const HomeGuard&) = delete;
    HomeGuard& operator=(const HomeGuard&) = delete;

private:
    // Empty means HOME was unset, which differs from HOME set to an empty text.
    std::optional<std::string> mOld;
};

TEST(ReplaceKnownLocation, PlaceholdersWithHomeSet)
{
    const HomeGuard home("/home/tester");
    struct Case
    {
        const char* location;
        const char* expected;
    };
    // Only one exact lower-case placeholder at the very start is replaced. "<pf64>" and "<pf86>"
    // become nothing, "<data>" becomes "/Library/", and "<user>" becomes HOME plus a slash, so
    // "<user>/Music" gets a double slash. In "<pf64><data>Synth.app", only the first placeholder
    // is removed.
    const Case cases[] = {
        {"<pf64>/Applications/Synth.app", "/Applications/Synth.app"},
        {"<pf86>/Applications/Synth.app", "/Applications/Synth.app"},
        {"<data>Audio/Plug-Ins", "/Library/Audio/Plug-Ins"},
        {"<user>Music", "/home/tester/Music"},
        {"<user>/Music", "/home/tester//Music"},
        {"<user>", "/home/tester/"},
        {"<apps>/Synth.app", "<apps>/Synth.app"},
        {"<PF64>/Synth.app", "<PF64>/Synth.app"},
        {"<>Synth.app", "<>Synth.app"},
        {"/Applications/Synth.app", "/Applications/Synth.app"},
        {"/Applications/<pf64>/Synth.app", "/Applications/<pf64>/Synth.app"},
        {"<pf64/Applications/Synth.app", "<pf64/Applications/Synth.app"},
        {"<pf64><data>Synth.app", "<data>Synth.app"},
        {"<data>~/<user>", "/Library/~/<user>"},
        {"", ""},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(FileVersionFinder::ReplaceKnownLocation(c.location), c.expected) << c.location;
    }
}

TEST(ReplaceKnownLocation, UserWithoutHomeKeepsTheTilde)
{
    const HomeGuard home(nullptr);
    // Without HOME, "~" stands in for it, and the slash is still added.
    EXPECT_EQ(FileVersionFinder::ReplaceKnownLocation("<user>Music"), "~/Music");
    EXPECT_EQ(FileVersionFinder::ReplaceKnownLocation("<user>/Music"), "~//Music");
}

TEST(FileVersionFinder, StoresTheResolvedLocation)
{
    const HomeGuard home("/home/tester");
    // The constructor stores the resolved path, and a relative location is kept as it stands.
    EXPECT_EQ(FileVersionFinder("<data>Audio").Path(), "/Library/Audio");
    EXPECT_EQ(FileVersionFinder("<user>Music").Path(), "/home/tester/Music");
    EXPECT_EQ(FileVersionFinder("relative/Synth.app").Path(), "relative/Synth.app");
}

class FileVersionFinderTest : public ::testing::Test
{
protected:
    // Holds the return value, the found flag and the resulting version of one Get call.
    struct Answer
    {
        bool result;
        bool found;
        std::string version;
    };

    static Answer Ask(const VersionFinder& finder, const std::string& startVersion = "start")
    {
        // The version starts at a chosen text, so a test can tell whether Get wrote it.
        Answer answer{false, false, startVersion};
        answer.result = finder.Get(answer.version, answer.found);
        return answer;
    }

    Kestrova::Test::TempDir mDir;
};

TEST_F(FileVersionFinderTest, ReadsTheBundleVersion)
{
    const auto bundle = MakeVersionedBundle(mDir.Path() / "Synth.app", "2.1.0");
    const auto answer = Ask(FileVersionFinder(bundle.string()));
    EXPECT_TRUE(answer.result);
    EXPECT_TRUE(answer.found);
    EXPECT_EQ(answer.version, "2.1.0");
}

TEST_F(FileVersionFinderTest, ResolvesThePlaceholderBeforeLooking)
{
    const HomeGuard home(mDir.Path().string().c_str());
    MakeVersionedBundle(mDir.Path() / "Applications" / "Synth.app", "3.0.0.12");
    const auto answer = Ask(FileVersionFinder("<user>Applications/Synth.app"));
    EXPECT_TRUE(answer.result);
    EXPECT_EQ(answer.version, "3.0.0.12");
}

TEST_F(FileVersionFinderTest, MissingItemIsNotFoundAndLeavesTheVersion)
{
    const auto answer = Ask(FileVersionFinder((mDir.Path() / "Missing.app").string()));
    // A missing item leaves the starting text untouched, even though the return value is false.
    EXPECT_FALSE(answer.result);
    EXPECT_FALSE(answer.found);
    EXPECT_EQ(answer.version, "start");

    // An empty location is also not found.
    EXPECT_FALSE(Ask(FileVersionFinder("")).found);
}

TEST_F(FileVersionFinderTest, PresentWithoutReadableVersionIsUnknown)
{
    struct Case
    {
        const char* what;
        std::string plist;
    };
    // Every case is an existing bundle whose plist gives no accepted string version: too short,
    // wrong key, wrong type, empty, cut off, or lacking the plist element.
    const Case cases[] = {
        {"short version", PlistDocument(StringEntry("CFBundleVersion", "1.2"))},
        {"no version keys", PlistDocument(StringEntry("CFBundleName", "Synth"))},
        {"integer version", PlistDocument("<key>CFBundleVersion</key><integer>3</integer>")},
        {"empty file", ""},
        {"malformed", "<plist><dict><key>CFBundleVersion</key>"},
        {"no plist element", "<dict><key>CFBundleVersion</key><string>1.2.3</string></dict>"},
    };
    int index = 0;
    for (const auto& c : cases)
    {
        // Each case gets its own folder, B0, B1 and so on, so earlier bundles do not interfere.
        const auto bundle = MakeBundle(mDir.Path() / ("B" + std::to_string(index++)), c.plist);
        const auto answer = Ask(FileVersionFinder(bundle.string()));
        EXPECT_FALSE(answer.result) << c.what;
        EXPECT_TRUE(answer.found) << c.what;
        EXPECT_EQ(answer.version, VersionFinder::kUnknownVersion) << c.what;
    }
}

TEST_F(FileVersionFinderTest, ItemThatIsNotABundleIsFoundWithoutVersion)
{
    Kestrova::Test::WriteTextFile(mDir.Path() / "plugin.so", "binary");
    boost::filesystem::create_directories(mDir.Path() / "Empty.app" / "Contents");
    // A plain file, or an .app folder with no plist, exists but yields no version.
    for (const char* name : {"plugin.so", "Empty.app"})
    {
        const auto answer = Ask(FileVersionFinder((mDir.Path() / name).string()));
        EXPECT_FALSE(answer.result) << name;
        EXPECT_TRUE(answer.found) << name;
        EXPECT_EQ(answer.version, VersionFinder::kUnknownVersion) << name;
    }
}

TEST(RegKeyVersionFinder, SplitsTheKeyAtItsLastSeparator)
{
    struct Case
    {
        const wchar_t* key;
        const wchar_t* path;
        const wchar_t* name;
    };
    // The split is at the last '\\' or '/'. With no separator, both path and name are the whole
    // key. A trailing separator gives an empty name.
    const Case cases[] = {
        {L"SOFTWARE\\Vendor\\Synth", L"SOFTWARE\\Vendor", L"Synth"},
        {L"SOFTWARE/Vendor\\Synth", L"SOFTWARE/Vendor", L"Synth"},
        {L"SOFTWARE\\Vendor/Synth", L"SOFTWARE\\Vendor", L"Synth"},
        {L"Synth", L"Synth", L"Synth"},
        {L"Vendor\\", L"Vendor", L""},
        {L"", L"", L""},
    };
    for (const auto& c : cases)
    {
        const RegKeyVersionFinder finder(c.key, L"Version", L"");
        EXPECT_EQ(finder.KeyPath(), c.path);
        EXPECT_EQ(finder.KeyName(), c.name);
        EXPECT_EQ(finder.ValueName(), L"Version");
    }
}

TEST(RegKeyVersionFinder, NeverFindsOnThisPlatform)
{
    const RegKeyVersionFinder finder(L"SOFTWARE\\Vendor\\Synth", L"Version", L"x64");
    EXPECT_EQ(finder.Qualifier(), L"x64");
    std::string version = "start";
    // found starts true, to show that Get clears it rather than leaving it.
    bool found = true;
    EXPECT_FALSE(finder.Get(version, found));
    EXPECT_FALSE(found);
    EXPECT_EQ(version, "start");
}

class VersionFinderSetTest : public FileVersionFinderTest
{
protected:
    std::unique_ptr<VersionFinder> Bundle(const std::string& name, const std::string& version)
    {
        return std::make_unique<FileVersionFinder>(
            MakeVersionedBundle(mDir.Path() / name, version).string());
    }
    std::unique_ptr<VersionFinder> Missing()
    {
        return std::make_unique<FileVersionFinder>((mDir.Path() / "Missing.app").string());
    }
    std::unique_ptr<VersionFinder> Registry()
    {
        // Never found on this platform, so it serves as an always-absent finder.
        return std::make_unique<RegKeyVersionFinder>(L"SOFTWARE\\Synth", L"Version", L"");
    }
};

TEST_F(VersionFinderSetTest, FoundWithoutVersionThenAVersion)
{
    VersionFinderSet set;
    set.Add(Bundle("NoVersion.app", "2"));
    set.Add(Bundle("Synth.app", "3.1.0"));
    // The first bundle is present without a version, yet the set keeps asking and returns the
    // later version with a true result.
    const auto answer = Ask(set, "");
    EXPECT_TRUE(answer.result);
    EXPECT_TRUE(answer.found);
    EXPECT_EQ(answer.version, "3.1.0");
}

TEST_F(VersionFinderSetTest, FirstVersionWins)
{
    VersionFinderSet set;
    set.Add(Missing());
    set.Add(Bundle("Old.app", "1.0.0"));
    set.Add(Bundle("New.app", "2.0.0"));
    // Size counts every finder added, including the missing one.
    EXPECT_EQ(set.Size(), 3u);
    const auto answer = Ask(set, "");
    EXPECT_TRUE(answer.result);
    // The missing finder is passed over, then the first version found ends the search, so 2.0.0 is
    // never used.
    EXPECT_EQ(answer.version, "1.0.0");
}

TEST_F(VersionFinderSetTest, OutcomesWithoutVersion)
{
    VersionFinderSet absent;
    absent.Add(Missing());
    absent.Add(Registry());
    VersionFinderSet empty;
    VersionFinderSet unreadable;
    unreadable.Add(Missing());
    unreadable.Add(Bundle("NoVersion.app", "1.2"));
    unreadable.Add(Registry());
    struct Case
    {
        const char* what;
        const VersionFinderSet& set;
        bool found;
        const std::string& version;
    };
    // Unlike a single finder, the set writes kNotInstalled when nothing exists, even into the
    // empty starting text. Any item present without a version makes found true and gives
    // kUnknownVersion.
    const Case cases[] = {
        {"all absent", absent, false, VersionFinder::kNotInstalled},
        {"empty", empty, false, VersionFinder::kNotInstalled},
        {"present without version", unreadable, true, VersionFinder::kUnknownVersion},
    };
    for (const auto& c : cases)
    {
        const auto answer = Ask(c.set, "");
        EXPECT_FALSE(answer.result) << c.what;
        EXPECT_EQ(answer.found, c.found) << c.what;
        EXPECT_EQ(answer.version, c.version) << c.what;
    }
}

} // namespace
