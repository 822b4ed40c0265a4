/*
 * Checks the Linux install tools: mounting a squashfs image, unmounting through FUSE, opening a
 * file with an opener program, choosing the mount base directory, and the InstallTools singleton
 * that holds them. Most tests replace the real program with a shell script that records each
 * argument in brackets. The exact argument vector can then be compared, including paths full of
 * quotes, dollar signs and leading dashes. The tools return the raw wait status, so a script
 * exiting 1 gives 256 and one exiting 4 gives 1024. Only the first test mounts a real image and
 * needs FUSE.
 */
#include "basictools/CSingleton.h"
#include "platform/InstallTools.h"
#include "platform/MountBase.h"
#include "platform/linux/FuseUnmountTool.h"
#include "platform/linux/SquashfsImageTool.h"
#include "platform/linux/XdgOpener.h"

#include "tests/support/FuseSupport.h"
#include "tests/support/ScriptFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace
{

namespace fs = boost::filesystem;
using Kestrova::Platform::FuseUnmountTool;
using Kestrova::Platform::InstallTools;
using Kestrova::Platform::MountBase;
using Kestrova::Platform::SquashfsImageTool;
using Kestrova::Platform::XdgOpener;
using Kestrova::Test::MakeSquashfsImage;
using Kestrova::Test::MountGuard;
using Kestrova::Test::ReadFile;
using Kestrova::Test::TempDir;
using Kestrova::Test::WriteScript;

// A stand-in tool that records its arguments, one per line in brackets, and
// exits with the given code.
fs::path RecordingTool(const fs::path& dir, const fs::path& record, int exitCode)
{
    // The record is overwritten on each run, so it shows only the latest call.
    return WriteScript(dir / "tool", "printf '[%s]\\n' \"$@\" > '" + record.string() + "'\nexit " +
                                         std::to_string(exitCode));
}

TEST(SquashfsImageTool, AttachesAndDetachesARealImage)
{
    KESTROVA_REQUIRE_FUSE();
    TempDir dir;
    fs::create_directory(dir.Path() / "content");
    WriteScript(dir.Path() / "content" / "Setup.pkg", "exit 0");
    const auto image = dir.Path() / "Product.dmg";
    ASSERT_TRUE(MakeSquashfsImage(dir.Path() / "content", image));
    const auto mountPoint = dir.Path() / "mnt";
    MountGuard guard(mountPoint);

    SquashfsImageTool attach;
    ASSERT_EQ(attach.Attach(image, mountPoint), 0);
    EXPECT_TRUE(fs::is_regular_file(mountPoint / "Setup.pkg"));

    // Detaching removes the mount point it leaves empty but does not touch the image file.
    EXPECT_EQ(FuseUnmountTool().Detach(mountPoint), 0);
    EXPECT_FALSE(fs::exists(mountPoint));
    EXPECT_TRUE(fs::exists(image));
}

TEST(SquashfsImageTool, AFailedAttachRemovesTheMountPointItMade)
{
    TempDir dir;
    const auto record = dir.Path() / "record";
    const SquashfsImageTool tool(RecordingTool(dir.Path(), record, 1).string());
    const auto mountPoint = dir.Path() / "mnt";

    // The record shows the tool ran, yet after the nonzero status the mount point Attach created
    // is removed again.
    EXPECT_EQ(tool.Attach(dir.Path() / "image.dmg", mountPoint), 256);
    EXPECT_FALSE(fs::exists(mountPoint));
    EXPECT_TRUE(fs::exists(record));
}

TEST(SquashfsImageTool, PassesPathsIntactAndNeverAsOptions)
{
    TempDir dir;
    const auto record = dir.Path() / "record";
    const SquashfsImageTool tool(RecordingTool(dir.Path(), record, 0).string());
    // Quotes, dollar signs, backticks and a semicolon would change meaning in a shell; the
    // recorded arguments show that each path arrives as one unaltered argument.
    const auto base = dir.Path() / "it's a \"$HOME\" `id`; folder";
    fs::create_directory(base);
    const auto image = base / "My Product $1.dmg";
    const auto mountPoint = base / "mount 'point'";

    EXPECT_EQ(tool.Attach(image, mountPoint), 0);
    EXPECT_EQ(ReadFile(record), "[" + image.string() + "]\n[" + mountPoint.string() + "]\n");
    EXPECT_TRUE(fs::is_directory(mountPoint));
    // CommandLine joins the program and paths with plain spaces and no quoting.
    EXPECT_EQ(tool.CommandLine(image, mountPoint),
              dir.Path().string() + "/tool " + image.string() + " " + mountPoint.string());

    // A relative path that looks like an option still names the file.
    EXPECT_EQ(tool.Attach("-o allow_other.dmg", mountPoint / "sub"), 0);
    EXPECT_EQ(ReadFile(record),
              "[./-o allow_other.dmg]\n[" + (mountPoint / "sub").string() + "]\n");
}

TEST(SquashfsImageTool, AMissingParentIsAFileSystemError)
{
    TempDir dir;
    const auto record = dir.Path() / "record";
    const SquashfsImageTool tool(RecordingTool(dir.Path(), record, 0).string());
    // The missing parent is detected when the mount point is created, before the tool runs, so no
    // record appears.
    EXPECT_THROW(tool.Attach(dir.Path() / "image.dmg", dir.Path() / "no" / "mnt"),
                 fs::filesystem_error);
    EXPECT_FALSE(fs::exists(record));
}

TEST(FuseUnmountTool, DetachesLazilyAndRemovesTheEmptyMountPoint)
{
    TempDir dir;
    const auto record = dir.Path() / "record";
    const FuseUnmountTool tool(RecordingTool(dir.Path(), record, 0).string());
    const auto mountPoint = dir.Path() / "mount $point";
    fs::create_directory(mountPoint);

    EXPECT_EQ(tool.Detach(mountPoint), 0);
    // -u and -z come before the path, and the emptied mount point is removed afterwards.
    EXPECT_EQ(ReadFile(record), "[-u]\n[-z]\n[" + mountPoint.string() + "]\n");
    EXPECT_FALSE(fs::exists(mountPoint));
}

TEST(FuseUnmountTool, AFailedDetachLeavesTheMountPointAndItsContent)
{
    TempDir dir;
    const auto record = dir.Path() / "record";
    fs::create_directory(dir.Path() / "empty");
    fs::create_directory(dir.Path() / "full");
    WriteScript(dir.Path() / "full" / "keep", "exit 0");

    const FuseUnmountTool failing(RecordingTool(dir.Path(), record, 1).string());
    // A failed detach leaves the directory in place even when it is empty.
    EXPECT_EQ(failing.Detach(dir.Path() / "empty"), 256);
    EXPECT_TRUE(fs::is_directory(dir.Path() / "empty"));

    // Succeeding on a directory that still holds files removes nothing.
    const FuseUnmountTool succeeding(RecordingTool(dir.Path(), record, 0).string());
    EXPECT_EQ(succeeding.Detach(dir.Path() / "full"), 0);
    EXPECT_TRUE(fs::exists(dir.Path() / "full" / "keep"));
}

TEST(XdgOpener, OpensThePathAndWaitsForTheOpener)
{
    TempDir dir;
    const auto record = dir.Path() / "record";
    const auto opener = WriteScript(dir.Path() / "opener",
                                    "printf '[%s]\\n' \"$@\" > '" + record.string() + "'\nexit 4");
    const XdgOpener tool(opener.string());
    const std::string path = dir.Path().string() + "/Setup \"$USER\" 'x'.pkg";

    // Open waits for the opener and returns its wait status, 4 shifted left by eight; a dash-led
    // argument is prefixed with ./ as in Attach.
    EXPECT_EQ(tool.Open(path), 1024);
    EXPECT_EQ(ReadFile(record), "[" + path + "]\n");
    EXPECT_EQ(tool.Open("-h"), 1024);
    EXPECT_EQ(ReadFile(record), "[./-h]\n");
}

// Restores an environment variable when the test ends.
class EnvironmentVariable
{
public:
    // Records only the current value; the test then sets and unsets freely, and the destructor
    // puts back the original or unsets it.
    explicit EnvironmentVariable(const char* name) : mName(name)
    {
        if (const char* value = std::getenv(name))
        {
            mSaved = value;
        }
    }
    ~EnvironmentVariable()
    {
        if (mSaved)
        {
            setenv(mName, mSaved->c_str(), 1);
        }
        else
        {
            unsetenv(mName);
        }
    }
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

private:
    const char* mName;
    std::optional<std::string> mSaved;
};

TEST(MountBase, FollowsTheRuntimeDirectoryWhenItExists)
{
    EnvironmentVariable saved("XDG_RUNTIME_DIR");
    TempDir dir;
    // The fallback is per user, named with the real uid.
    const fs::path fallback = "/tmp/updatemanager-" + std::to_string(getuid());

    setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
    // XDG_RUNTIME_DIR is used only when it names an existing directory; a missing path, a regular
    // file, an empty value and an unset variable all fall back.
    EXPECT_EQ(MountBase::Default(), dir.Path() / "updatemanager");

    setenv("XDG_RUNTIME_DIR", (dir.Path() / "missing").c_str(), 1);
    EXPECT_EQ(MountBase::Default(), fallback);

    WriteScript(dir.Path() / "file", "exit 0");
    setenv("XDG_RUNTIME_DIR", (dir.Path() / "file").c_str(), 1);
    EXPECT_EQ(MountBase::Default(), fallback);

    setenv("XDG_RUNTIME_DIR", "", 1);
    EXPECT_EQ(MountBase::Default(), fallback);

    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(MountBase::Default(), fallback);
}

TEST(InstallTools, SettingsReplaceThePlatformToolsUntilReset)
{
    auto* tools = CSingleton<InstallTools>::getInstance();
    // Reset comes first so that settings left by other tests do not affect the defaults checked
    // here.
    tools->Reset();
    EXPECT_NE(dynamic_cast<const SquashfsImageTool*>(tools->DiskImageTool().get()), nullptr);
    EXPECT_NE(dynamic_cast<const FuseUnmountTool*>(tools->UnmountTool().get()), nullptr);
    EXPECT_NE(dynamic_cast<const XdgOpener*>(tools->Opener().get()), nullptr);
    EXPECT_EQ(tools->MountBase(), MountBase::Default());

    auto opener = std::make_shared<XdgOpener>("/bin/true");
    tools->SetOpener(opener);
    tools->SetMountBase("/somewhere/else");
    EXPECT_EQ(tools->Opener(), opener);
    EXPECT_EQ(tools->MountBase(), fs::path("/somewhere/else"));

    // Reset drops both the replaced opener and the mount base override.
    tools->Reset();
    EXPECT_NE(tools->Opener(), opener);
    EXPECT_EQ(tools->MountBase(), MountBase::Default());
    // Destroying the singleton gives later tests a fresh instance.
    CSingleton<InstallTools>::destroyInstance();
}

} // namespace
