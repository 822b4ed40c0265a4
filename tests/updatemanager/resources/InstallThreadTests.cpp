/*
 * Exercises the singleton install worker end to end. Each test builds Installer records in a
 * sandbox, starts them with StartInstall, and reads finished records back through HasOutputCommand
 * and PopOutputCommand. The opener is a shell script whose received paths show up in OpenedPaths.
 * A Gate can hold that script until the test opens it, so ordering and blocking are checked
 * without timing guesses. The fixture owns every record, and TearDown releases the gate before
 * destroying the worker, which waits for scheduled work.
 */
#include "platform/InstallTools.h"
#include "platform/linux/SquashfsImageTool.h"
#include "platform/linux/XdgOpener.h"
#include "updatemanager/src/resources/InstallThread.h"
#include "updatemanager/src/resources/Installer.h"

#include "tests/support/FuseSupport.h"
#include "tests/support/InstallSandbox.h"
#include "tests/support/LogLines.h"
#include "tests/support/ScriptFile.h"
#include "tests/support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

namespace fs = boost::filesystem;
using namespace Kestrova::UpdateManager;
using Kestrova::Platform::InstallTools;
using Kestrova::Platform::SquashfsImageTool;
using Kestrova::Platform::XdgOpener;
using Kestrova::Test::Gate;
using Kestrova::Test::InstallSandbox;
using Kestrova::Test::LogRecord;
using Kestrova::Test::MakeSquashfsImage;
using Kestrova::Test::ParseLogRecords;
using Kestrova::Test::ReadFile;
using Kestrova::Test::StdoutCapture;
using Kestrova::Test::WriteScript;

// Every wait on the worker or the gate gives up after this long, so a hung worker becomes a failed
// check rather than a stuck test run.
constexpr std::chrono::seconds kBound{60};

// Returns the text of each log record in the captured stdout, so the install path's error messages
// can be compared exactly.
std::vector<std::string> ErrorLines(const StdoutCapture& capture)
{
    return Kestrova::Test::LogRecordTexts(capture.Text());
}

// Mirrors how error messages quote file names, e.g. /tmp/a.dmg becomes "/tmp/a.dmg".
std::string Quoted(const fs::path& path)
{
    return "\"" + path.string() + "\"";
}

InstallThread& Thread()
{
    // The first call creates the worker; because TearDown destroys it, each test starts with a
    // fresh instance.
    return *CSingleton<InstallThread>::getInstance();
}

class InstallThreadTest : public ::testing::Test
{
protected:
    // Ensures a live, empty worker exists before the test body runs.
    void SetUp() override { Thread(); }

    void TearDown() override
    {
        // Let any blocked stand-in go, then wait for everything scheduled:
        // the records below must outlive their runs.
        mGate.reset();
        CSingleton<InstallThread>::destroyInstance();
    }

    // Makes a fixture-owned record marked kInstallInProgress; tests then watch it move to
    // kInstallComplete, kUpdateNeeded or kError. The URL only echoes the file name and is never
    // fetched.
    Installer& Record(const fs::path& file, bool silent = false)
    {
        // Holding records through unique_ptr keeps each address stable as the vector grows, so
        // pointers held by the worker and compared in tests stay valid.
        mRecords.push_back(std::make_unique<Installer>());
        Installer& record = *mRecords.back();
        record.SetURLAndFile("http://example.test/" + file.filename().string(), file);
        record.SetStatus(kInstallInProgress);
        record.SetSilent(silent);
        return record;
    }

    fs::path Package(const std::string& name)
    {
        // Only the file's existence and path matter; tests check the path the opener received.
        const fs::path path = mSandbox.Dir() / name;
        WriteScript(path, "exit 0");
        return path;
    }

    // Builds a squashfs image from a content folder holding one script per name, each echoing its
    // own name, so a mounted file can be read back and recognised.
    fs::path Image(const std::string& name, const std::vector<std::string>& files)
    {
        const fs::path content = mSandbox.Dir() / ("content-" + name);
        fs::create_directory(content);
        for (const auto& file : files)
        {
            WriteScript(content / file, "echo " + file);
        }
        const fs::path image = mSandbox.Dir() / name;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(MakeSquashfsImage(content, image));
        return image;
    }

    // The next finished record, or null when none comes within the bound.
    static Installer* NextCompleted()
    {
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        // Polls every 5 ms. A successful call pops exactly one record, so repeated calls return
        // records in the order they finished.
        while (!Thread().HasOutputCommand())
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                return nullptr;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return Thread().PopOutputCommand();
    }

    // Makes the opener wait at a gate, after recording its path.
    Gate& GatedOpener()
    {
        mGate = std::make_unique<Gate>(mSandbox.Dir() / "gate");
        // The opener blocks reading a line from the gate's path until the test calls Open. Keeping
        // the gate in mGate lets TearDown release it even when a test stops early.
        mSandbox.UseOpener("read line < '" + mGate->Path().string() + "'");
        return *mGate;
    }

    InstallSandbox mSandbox;
    std::vector<std::unique_ptr<Installer>> mRecords;
    std::unique_ptr<Gate> mGate;
};

TEST_F(InstallThreadTest, RunsInstallsOneAfterAnotherInOrder)
{
    Installer& first = Record(Package("First.pkg"));
    Installer& second = Record(Package("Second.pkg"));
    Gate& gate = GatedOpener();

    // Both are started back to back; the gate shows whether the second waits for the first.
    first.StartInstall();
    second.StartInstall();
    // Reaching the gate means the first install is inside the opener.
    ASSERT_TRUE(gate.WaitForReader(kBound));
    // The first is still at the opener, the second has not started.
    EXPECT_FALSE(Thread().HasOutputCommand());
    EXPECT_EQ(second.GetStatus(), kInstallInProgress);
    gate.Open();

    EXPECT_EQ(NextCompleted(), &first);
    EXPECT_EQ(first.GetStatus(), kInstallComplete);
    // The second reaches the opener only after the first has been released and delivered.
    ASSERT_TRUE(gate.WaitForReader(kBound));
    gate.Open();
    EXPECT_EQ(NextCompleted(), &second);
    EXPECT_EQ(second.GetStatus(), kInstallComplete);
    // Progress stays at -1.0, the value a default record reports.
    EXPECT_EQ(second.GetProgress(), -1.0);
    EXPECT_FALSE(Thread().HasOutputCommand());
    // Popping an empty output queue yields null instead of blocking.
    EXPECT_EQ(Thread().PopOutputCommand(), nullptr);
    EXPECT_EQ(mSandbox.OpenedPaths(),
              (std::vector<std::string>{first.GetFile(), second.GetFile()}));
}

TEST_F(InstallThreadTest, ARecordBeyondThirtyTwoWaitingIsDropped)
{
    Installer& blocking = Record(Package("Blocking.pkg"));
    Gate& gate = GatedOpener();
    blocking.StartInstall();
    // With the blocking install held in the opener, nothing else can run, so everything scheduled
    // next piles up in the queue.
    ASSERT_TRUE(gate.WaitForReader(kBound));

    // The queue is empty now; 32 records fit, the 33rd does not.
    std::vector<Installer*> waiting;
    // kQueueCapacity + 1 records are scheduled while the worker is busy, so the last one finds the
    // queue full.
    for (std::size_t i = 0; i < InstallThread::kQueueCapacity + 1; ++i)
    {
        // None of these files exist, so each finishes quickly as kUpdateNeeded without reaching
        // the opener.
        waiting.push_back(&Record(mSandbox.Dir() / ("Missing" + std::to_string(i) + ".pkg")));
        waiting.back()->StartInstall();
    }
    gate.Open();

    EXPECT_EQ(NextCompleted(), &blocking);
    for (std::size_t i = 0; i < InstallThread::kQueueCapacity; ++i)
    {
        ASSERT_EQ(NextCompleted(), waiting[i]) << i;
        EXPECT_EQ(waiting[i]->GetStatus(), kUpdateNeeded);
    }
    // After ExitInstall nothing more is delivered, and the refused record keeps the
    // kInstallInProgress status it was given.
    Installer::ExitInstall();
    EXPECT_FALSE(Thread().HasOutputCommand());
    EXPECT_EQ(waiting.back()->GetStatus(), kInstallInProgress);
}

TEST_F(InstallThreadTest, ANullRecordIsIgnored)
{
    Installer& record = Record(Package("Setup.pkg"));
    // A null entry must be skipped without ending the worker, since the real record behind it
    // still completes.
    Thread().ScheduleInstall(nullptr);
    record.StartInstall();
    EXPECT_EQ(NextCompleted(), &record);
    Installer::ExitInstall();
    EXPECT_FALSE(Thread().HasOutputCommand());
}

TEST_F(InstallThreadTest, SchedulingAfterExitStartsTheThreadAgain)
{
    // Exits before anything is scheduled; the StartInstall below must bring the worker back up.
    Installer::ExitInstall();
    Installer& record = Record(Package("Setup.pkg"));
    record.StartInstall();
    EXPECT_EQ(NextCompleted(), &record);
    EXPECT_EQ(record.GetStatus(), kInstallComplete);
}

TEST_F(InstallThreadTest, DestroyingTheThreadWaitsForTheRunningInstall)
{
    Installer& running = Record(Package("Running.pkg"));
    // Its file is gone, so it ends without the opener.
    Installer& queued = Record(mSandbox.Dir() / "Queued.pkg");
    Gate& gate = GatedOpener();
    running.StartInstall();
    queued.StartInstall();
    ASSERT_TRUE(gate.WaitForReader(kBound));

    // Destruction runs on another thread because it blocks, and the future shows whether it has
    // ended.
    auto destroyed =
        std::async(std::launch::async, [] { CSingleton<InstallThread>::destroyInstance(); });
    // Cannot have ended: the install it waits for is held at the gate.
    EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    gate.Open();
    destroyed.get();

    EXPECT_EQ(running.GetStatus(), kInstallComplete);
    // The queued record is still processed before destruction returns and ends as kUpdateNeeded;
    // only the running one reached the opener.
    EXPECT_EQ(queued.GetStatus(), kUpdateNeeded);
    EXPECT_EQ(mSandbox.OpenedPaths(), std::vector<std::string>{running.GetFile()});
}

TEST_F(InstallThreadTest, AVanishedFileNeedsTheUpdateAgain)
{
    Installer& record = Record(mSandbox.Dir() / "Gone.dmg");
    StdoutCapture capture;
    record.StartInstall();
    ASSERT_EQ(NextCompleted(), &record);
    // A missing file sends the record back to kUpdateNeeded and logs one error naming the quoted
    // path; the opener is never called.
    EXPECT_EQ(record.GetStatus(), kUpdateNeeded);
    EXPECT_EQ(
        ErrorLines(capture),
        std::vector<std::string>{"install error " + Quoted(record.GetFile()) + " does not exist"});
    EXPECT_TRUE(mSandbox.OpenedPaths().empty());
}

TEST_F(InstallThreadTest, APackageIsOpenedAsItIs)
{
    // Only ".dmg" is mounted; a capitalised extension is not.
    for (const char* name : {"Setup $HOME \"it's\".pkg", "Product.DMG"})
    {
        // The first name carries $HOME, quotes and spaces, which must reach the opener literally;
        // OpenedPaths shows the path unchanged.
        Installer& record = Record(Package(name));
        record.StartInstall();
        ASSERT_EQ(NextCompleted(), &record);
        EXPECT_EQ(record.GetStatus(), kInstallComplete) << name;
        EXPECT_EQ(mSandbox.OpenedPaths().back(), record.GetFile());
    }
    // No mount directory was created for either file.
    EXPECT_FALSE(fs::exists(mSandbox.MountBase()));
}

TEST_F(InstallThreadTest, AnImageThatCannotBeMountedIsOpenedForTheUser)
{
    // This attach script exits 1, so every mount attempt fails.
    const auto tool = WriteScript(mSandbox.Dir() / "attach", "exit 1");
    CSingleton<InstallTools>::getInstance()->SetDiskImageTool(
        std::make_shared<SquashfsImageTool>(tool.string()));
    // The opener finishes only after the status is looked at below.
    Installer& record = Record(Package("Product.dmg"));
    Gate& gate = GatedOpener();

    StdoutCapture capture;
    record.StartInstall();
    ASSERT_TRUE(gate.WaitForReader(kBound));
    // While the opener runs, the status is still kInstallInProgress; it changes only once the
    // opener returns.
    EXPECT_EQ(record.GetStatus(), kInstallInProgress);
    gate.Open();
    ASSERT_EQ(NextCompleted(), &record);
    EXPECT_EQ(record.GetStatus(), kInstallComplete);
    EXPECT_EQ(mSandbox.OpenedPaths(), std::vector<std::string>{record.GetFile()});
    // The mount failure is logged, yet the image file itself goes to the opener and the install
    // counts as complete.
    EXPECT_EQ(ErrorLines(capture),
              std::vector<std::string>{"install error Failed to mount " +
                                       Quoted(mSandbox.MountBase()) + " (returned 256)"});
    EXPECT_FALSE(fs::exists(mSandbox.MountBase()));
}

TEST_F(InstallThreadTest, ThePackageInsideAnImageIsOpenedThenTheImageUnmounted)
{
    KESTROVA_REQUIRE_FUSE();
    // A mount point left by an earlier run is stepped over.
    fs::create_directory(mSandbox.MountBase());
    // Because MountBase already exists, the mount is expected at MountBase with "-1" appended.
    const fs::path mountPoint = mSandbox.MountBase().string() + "-1";
    Kestrova::Test::MountGuard guard(mountPoint);
    const fs::path copy = mSandbox.Dir() / "copy";
    // This opener copies the file it receives into copy, so its content can be checked after
    // unmounting.
    mSandbox.UseOpener("cat \"$1\" > '" + copy.string() + "'");
    // Names carry $1, quotes and spaces. Only the .pkg inside is handed to the opener; Readme.txt
    // is passed over.
    Installer& record = Record(Image("Product $1 'x'.dmg", {"Readme.txt", "Setup \"new\".pkg"}));

    StdoutCapture capture;
    record.StartInstall();
    ASSERT_EQ(NextCompleted(), &record);
    EXPECT_EQ(record.GetStatus(), kInstallComplete);
    EXPECT_EQ(mSandbox.OpenedPaths(),
              std::vector<std::string>{(mountPoint / "Setup \"new\".pkg").string()});
    // The package was readable while the opener ran.
    EXPECT_EQ(ReadFile(copy), "#!/bin/sh\necho Setup \"new\".pkg\n");
    // Once the opener returns, the image is unmounted and its mount point removed.
    EXPECT_FALSE(fs::exists(mountPoint));
    EXPECT_TRUE(ErrorLines(capture).empty()) << capture.Text();
}

TEST_F(InstallThreadTest, AnImageWithoutAPackageIsAnErrorAndUnmounted)
{
    KESTROVA_REQUIRE_FUSE();
    Kestrova::Test::MountGuard guard(mSandbox.MountBase());
    Installer& record = Record(Image("Product.dmg", {"Readme.txt"}));

    StdoutCapture capture;
    record.StartInstall();
    ASSERT_EQ(NextCompleted(), &record);
    // An image without a package ends in kError with a generic install error; nothing is opened
    // and the mount point is cleaned up.
    EXPECT_EQ(record.GetStatus(), kError);
    EXPECT_TRUE(mSandbox.OpenedPaths().empty());
    EXPECT_FALSE(fs::exists(mSandbox.MountBase()));
    EXPECT_EQ(
        ErrorLines(capture),
        std::vector<std::string>{"install error Error during install of " + record.GetFile()});
}

TEST_F(InstallThreadTest, WithoutAnOpenerNothingIsInstalled)
{
    // Points the opener at a path where nothing exists, so opening fails and the record ends in
    // kError.
    CSingleton<InstallTools>::getInstance()->SetOpener(
        std::make_shared<XdgOpener>((mSandbox.Dir() / "no-opener").string()));
    Installer& record = Record(Package("Setup.pkg"));

    StdoutCapture capture;
    record.StartInstall();
    ASSERT_EQ(NextCompleted(), &record);
    EXPECT_EQ(record.GetStatus(), kError);
    EXPECT_EQ(
        ErrorLines(capture),
        std::vector<std::string>{"install error Error during install of " + record.GetFile()});
}

TEST_F(InstallThreadTest, AnOpenerThatFailsStillCompletesTheInstall)
{
    // The user closing the installer early is not something to report.
    mSandbox.UseOpener("exit 3");
    Installer& record = Record(Package("Setup.pkg"));
    record.StartInstall();
    ASSERT_EQ(NextCompleted(), &record);
    EXPECT_EQ(record.GetStatus(), kInstallComplete);
}

TEST_F(InstallThreadTest, AFileSystemErrorEndsTheRunWithAnError)
{
    // A name longer than any file system allows makes the existence test fail.
    const fs::path file = mSandbox.Dir() / (std::string(300, 'x') + ".dmg");
    Installer& record = Record(file);

    StdoutCapture capture;
    record.StartInstall();
    ASSERT_EQ(NextCompleted(), &record);
    EXPECT_EQ(record.GetStatus(), kError);
    const auto lines = ErrorLines(capture);
    ASSERT_EQ(lines.size(), 1u);
    // Only the prefix is checked, because the rest carries the file system's own error text.
    EXPECT_EQ(lines[0].rfind("install error Failed to run installer: ", 0), 0u) << lines[0];
}

TEST_F(InstallThreadTest, TheSilentPathRefusesShellCharacters)
{
    // Each name puts one shell-special or control character between a and b. The last entry is
    // split into two literals so the hex escape ends at 7f instead of taking in the b.
    const std::string refused[] = {"a;b",
                                   "a\"b",
                                   "a'b",
                                   "a$b",
                                   "a\nb",
                                   "a\tb",
                                   "a`b",
                                   "a\\b",
                                   "a&b",
                                   "a|b",
                                   "a<b",
                                   "a>b",
                                   "a(b",
                                   "a)b",
                                   "a*b",
                                   "a?b",
                                   "a[b",
                                   "a]b",
                                   "a{b",
                                   "a}b",
                                   "a~b",
                                   "a#b",
                                   "a!b",
                                   "a\rb",
                                   "a\x7f"
                                   "b"};
    for (const auto& name : refused)
    {
        // With silent set, OpenInstaller must return false for every such name and never reach the
        // opener.
        EXPECT_FALSE(Installer::OpenInstaller((mSandbox.Dir() / name).string(), true)) << name;
    }
    EXPECT_TRUE(mSandbox.OpenedPaths().empty());
}

} // namespace
