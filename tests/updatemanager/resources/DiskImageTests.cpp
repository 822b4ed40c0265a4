#include "platform/InstallTools.h"
#include "platform/linux/FuseUnmountTool.h"
#include "platform/linux/SquashfsImageTool.h"
#include "updatemanager/src/resources/Installer.h"

#include "tests/support/FuseSupport.h"
#include "tests/support/InstallSandbox.h"
#include "tests/support/LogLines.h"
#include "tests/support/ScriptFile.h"
#include "tests/support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <string>
#include <vector>

namespace
{

namespace fs = boost::filesystem;
using Kestrova::Platform::FuseUnmountTool;
using Kestrova::Platform::InstallTools;
using Kestrova::Platform::SquashfsImageTool;
using Kestrova::Test::InstallSandbox;
using Kestrova::Test::LogRecord;
using Kestrova::Test::MakeSquashfsImage;
using Kestrova::Test::MountGuard;
using Kestrova::Test::ParseLogRecords;
using Kestrova::Test::StdoutCapture;
using Kestrova::Test::WriteScript;
using Kestrova::UpdateManager::Installer;

std::vector<std::string> LoggedLines(const StdoutCapture& capture)
{
    return Kestrova::Test::LogRecordTexts(capture.Text());
}

std::string Quoted(const fs::path& path)
{
    return "\"" + path.string() + "\"";
}

void WriteText(const fs::path& path, const std::string& text)
{
    WriteScript(path, text);
}

class DiskImageTest : public ::testing::Test
{
protected:
    // A squashfs image holding the given files (each with a line of text).
    fs::path MakeImage(const std::string& name, const std::vector<std::string>& files)
    {
        const fs::path content = mSandbox.Dir() / ("content-" + std::to_string(mImages++));
        fs::create_directory(content);
        for (const auto& file : files)
        {
            WriteText(content / file, "echo " + file);
        }
        const fs::path image = mSandbox.Dir() / name;
        EXPECT_TRUE(MakeSquashfsImage(content, image));
        return image;
    }

    void UseDiskImageTool(const std::string& script)
    {
        const auto tool = WriteScript(mSandbox.Dir() / "attach", script);
        CSingleton<InstallTools>::getInstance()->SetDiskImageTool(
            std::make_shared<SquashfsImageTool>(tool.string()));
    }

    void UseUnmountTool(const std::string& script)
    {
        const auto tool = WriteScript(mSandbox.Dir() / "detach", script);
        CSingleton<InstallTools>::getInstance()->SetUnmountTool(
            std::make_shared<FuseUnmountTool>(tool.string()));
    }

    InstallSandbox mSandbox;
    int mImages = 0;
};

TEST_F(DiskImageTest, FindAvailableVolumeTakesTheFirstFreeCandidate)
{
    const fs::path base = mSandbox.MountBase();
    EXPECT_EQ(Installer::FindAvailableVolume(base), base);

    fs::create_directory(base);
    fs::create_directory(base.string() + "-1");
    EXPECT_EQ(Installer::FindAvailableVolume(base), fs::path(base.string() + "-2"));

    // A plain file and a dangling link block a candidate like a directory.
    WriteText(base.string() + "-2", "exit 0");
    fs::create_symlink(mSandbox.Dir() / "nowhere", base.string() + "-3");
    EXPECT_EQ(Installer::FindAvailableVolume(base), fs::path(base.string() + "-4"));

    fs::remove(base.string() + "-1");
    EXPECT_EQ(Installer::FindAvailableVolume(base), fs::path(base.string() + "-1"));
}

TEST_F(DiskImageTest, MountRefusesWhatIsNotAFile)
{
    const fs::path folder = mSandbox.Dir() / "Folder.dmg";
    fs::create_directory(folder);
    const fs::path missing = mSandbox.Dir() / "Missing.dmg";
    const fs::path mountPoint = mSandbox.MountBase();

    for (const fs::path& image : {folder, missing})
    {
        StdoutCapture capture;
        EXPECT_FALSE(Installer::MountVolume(image, mountPoint));
        EXPECT_EQ(LoggedLines(capture),
                  std::vector<std::string>{"install error " + Quoted(image) +
                                           " is not a valid file and cannot be mounted"});
        EXPECT_FALSE(fs::exists(mountPoint));
    }
}

TEST_F(DiskImageTest, MountRefusesAnExistingMountPoint)
{
    const fs::path image = mSandbox.Dir() / "Product.dmg";
    WriteText(image, "not an image");
    const fs::path mountPoint = mSandbox.MountBase();
    fs::create_directory(mountPoint);
    WriteText(mountPoint / "keep", "exit 0");

    StdoutCapture capture;
    EXPECT_FALSE(Installer::MountVolume(image, mountPoint));
    EXPECT_EQ(LoggedLines(capture),
              std::vector<std::string>{"install error The target directory " + Quoted(mountPoint) +
                                       " already exists "});
    EXPECT_TRUE(fs::exists(mountPoint / "keep"));
}

TEST_F(DiskImageTest, AFailingToolIsReportedWithItsWaitStatus)
{
    UseDiskImageTool("exit 1");
    const fs::path image = mSandbox.Dir() / "Product.dmg";
    WriteText(image, "not an image");
    const fs::path mountPoint = mSandbox.MountBase();

    StdoutCapture capture;
    EXPECT_FALSE(Installer::MountVolume(image, mountPoint));
    EXPECT_EQ(LoggedLines(capture),
              std::vector<std::string>{"install error Failed to mount " + Quoted(mountPoint) +
                                       " (returned 256)"});
    EXPECT_FALSE(fs::exists(mountPoint));
}

TEST_F(DiskImageTest, AMissingParentIsAFileSystemError)
{
    UseDiskImageTool("exit 0");
    const fs::path image = mSandbox.Dir() / "Product.dmg";
    WriteText(image, "not an image");

    StdoutCapture capture;
    EXPECT_FALSE(Installer::MountVolume(image, mSandbox.Dir() / "no" / "mnt"));
    const auto lines = LoggedLines(capture);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("install error Failed to mount volume for installer: ", 0), 0u)
        << lines[0];
}

TEST_F(DiskImageTest, MountsAndUnmountsARealImage)
{
    KESTROVA_REQUIRE_FUSE();
    const fs::path image = MakeImage("Product.dmg", {"Setup.pkg"});
    const fs::path mountPoint = Installer::FindAvailableVolume(mSandbox.MountBase());
    MountGuard guard(mountPoint);

    StdoutCapture capture;
    ASSERT_TRUE(Installer::MountVolume(image, mountPoint));
    EXPECT_TRUE(fs::is_regular_file(mountPoint / "Setup.pkg"));
    // The next install would pick the next candidate.
    EXPECT_EQ(Installer::FindAvailableVolume(mSandbox.MountBase()),
              fs::path(mSandbox.MountBase().string() + "-1"));

    Installer::UnmountVolume(mountPoint);
    EXPECT_FALSE(fs::exists(mountPoint));
    EXPECT_TRUE(fs::is_regular_file(image));
    EXPECT_TRUE(LoggedLines(capture).empty()) << capture.Text();
}

TEST_F(DiskImageTest, PathsWithShellCharactersAreMountedIntact)
{
    KESTROVA_REQUIRE_FUSE();
    const fs::path folder = mSandbox.Dir() / "it's a \"$HOME\" `id`; folder";
    fs::create_directory(folder);
    const fs::path source = MakeImage("source.dmg", {"Setup $1.pkg"});
    const fs::path image = folder / "My $Product (1).dmg";
    fs::rename(source, image);
    const fs::path mountPoint = folder / "mount 'here' $PWD";
    MountGuard guard(mountPoint);

    ASSERT_TRUE(Installer::MountVolume(image, mountPoint));
    EXPECT_EQ(Installer::FindFileWithExtension(mountPoint, "pkg"),
              (mountPoint / "Setup $1.pkg").string());
    Installer::UnmountVolume(mountPoint);
    EXPECT_FALSE(fs::exists(mountPoint));
}

TEST_F(DiskImageTest, UnmountReportsWhatWentWrong)
{
    const fs::path mountPoint = mSandbox.MountBase();
    {
        StdoutCapture capture;
        Installer::UnmountVolume(mountPoint);
        EXPECT_EQ(LoggedLines(capture),
                  std::vector<std::string>{"install error Cannot unmount " + Quoted(mountPoint) +
                                           " because the directory does not "
                                           "exist"});
    }
    UseUnmountTool("exit 1");
    fs::create_directory(mountPoint);
    {
        StdoutCapture capture;
        Installer::UnmountVolume(mountPoint);
        EXPECT_EQ(LoggedLines(capture),
                  std::vector<std::string>{"install error Could not unmount " + Quoted(mountPoint) +
                                           " (returned 256)"});
    }
    // A tool that claims success while the mount point stays is no success.
    UseUnmountTool("exit 0");
    WriteText(mountPoint / "busy", "exit 0");
    {
        StdoutCapture capture;
        Installer::UnmountVolume(mountPoint);
        EXPECT_EQ(LoggedLines(capture),
                  std::vector<std::string>{"install error Could not unmount " + Quoted(mountPoint) +
                                           " (returned 0)"});
    }
}

TEST_F(DiskImageTest, FindFileWithExtensionTakesTheFirstRegularMatch)
{
    const fs::path dir = mSandbox.Dir() / "volume";
    fs::create_directory(dir);
    WriteText(dir / "Readme.txt", "exit 0");
    fs::create_directory(dir / "Extras.pkg");
    WriteText(dir / "Setup.PKG", "exit 0");
    fs::create_symlink(dir / "gone", dir / "Dangling.pkg");
    EXPECT_EQ(Installer::FindFileWithExtension(dir, "pkg"), "");

    WriteText(dir / "Setup.pkg", "exit 0");
    StdoutCapture capture;
    EXPECT_EQ(Installer::FindFileWithExtension(dir, "pkg"), (dir / "Setup.pkg").string());
    EXPECT_EQ(Installer::FindFileWithExtension(dir, "PKG"), (dir / "Setup.PKG").string());
    EXPECT_EQ(Installer::FindFileWithExtension(dir, "dmg"), "");
    EXPECT_EQ(Installer::FindFileWithExtension(mSandbox.Dir() / "missing", "pkg"), "");
    EXPECT_TRUE(LoggedLines(capture).empty()) << capture.Text();
}

TEST_F(DiskImageTest, FindFileWithExtensionFollowsLinksToFiles)
{
    const fs::path dir = mSandbox.Dir() / "volume";
    fs::create_directory(dir);
    WriteText(mSandbox.Dir() / "Real.pkg", "exit 0");
    fs::create_symlink(mSandbox.Dir() / "Real.pkg", dir / "Link.pkg");
    EXPECT_EQ(Installer::FindFileWithExtension(dir, "pkg"), (dir / "Link.pkg").string());
}

TEST_F(DiskImageTest, FindFileWithExtensionLogsAFileSystemError)
{
    const fs::path notADirectory = mSandbox.Dir() / "Setup.pkg";
    WriteText(notADirectory, "exit 0");

    StdoutCapture capture;
    EXPECT_EQ(Installer::FindFileWithExtension(notADirectory, "pkg"), "");
    const auto lines = LoggedLines(capture);
    ASSERT_EQ(lines.size(), 1u);
    const std::string expected = "update_manager error Error when trying to find file with "
                                 "extension pkg in directory " +
                                 Quoted(notADirectory) + " : ";
    EXPECT_EQ(lines[0].rfind(expected, 0), 0u) << lines[0];
}

TEST(HasExtensionPredicate, ComparesTheTextAfterTheLastDot)
{
    InstallSandbox sandbox;
    struct Case
    {
        const char* name;
        bool matches;
    };
    const Case cases[] = {{"Setup.pkg", true},     {"Setup.PKG", false}, {"Setup.pkg.zip", false},
                          {"Setup.zip.pkg", true}, {"Setup", false},     {".pkg", true},
                          {"Setuppkg", false}};
    const Installer::HasExtensionPredicate hasPkg{"pkg"};
    for (const auto& c : cases)
    {
        const fs::path path = sandbox.Dir() / c.name;
        WriteText(path, "exit 0");
        EXPECT_EQ(hasPkg(fs::directory_entry(path)), c.matches) << c.name;
        fs::remove(path);
    }
    fs::create_directory(sandbox.Dir() / "Folder.pkg");
    EXPECT_FALSE(hasPkg(fs::directory_entry(sandbox.Dir() / "Folder.pkg")));
}

} // namespace
