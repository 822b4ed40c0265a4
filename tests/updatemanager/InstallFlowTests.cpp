// Installs driven by the update manager: a real download, the real install
// thread and installer run, with stand-ins for the disk-image tool, the
// unmount tool and the installer opener.

#include "tests/updatemanager/ManagerFixture.h"

#include "basictools/CSingleton.h"
#include "platform/IDiskImageTool.h"
#include "platform/IInstallerOpener.h"
#include "platform/IUnmountTool.h"
#include "platform/InstallTools.h"
#include "updatemanager/src/resources/InstallThread.h"

#include "tests/support/Bundle.h"
#include "tests/support/StdoutCapture.h"

#include <algorithm>
#include <functional>
#include <mutex>

using namespace Kestrova::Test;
using namespace Kestrova::UpdateManager;
namespace fs = boost::filesystem;
using Manager = Kestrova::UpdateManager::UpdateManager;
using Kestrova::Platform::InstallTools;

namespace
{

const ProductKey kAbc("ABC", "soft");

// "Mounts" an image by creating the mount point with one package in it that
// holds the image's bytes.
class FolderImageTool : public Kestrova::Platform::IDiskImageTool
{
public:
    std::string CommandLine(const fs::path& image, const fs::path& mountPoint) const override
    {
        return "attach " + image.string() + " " + mountPoint.string();
    }
    int Attach(const fs::path& image, const fs::path& mountPoint) const override
    {
        fs::create_directory(mountPoint);
        WriteTextFile(mountPoint / "Setup.pkg", ReadFile(image));
        return 0;
    }
};

class FolderUnmountTool : public Kestrova::Platform::IUnmountTool
{
public:
    int Detach(const fs::path& mountPoint) const override
    {
        fs::remove_all(mountPoint);
        return 0;
    }
};

// Records what it opens (on the install thread) and runs the test's action,
// standing for what the installer does to the machine.
class RecordingOpener : public Kestrova::Platform::IInstallerOpener
{
public:
    explicit RecordingOpener(std::function<void()> action) : mAction(std::move(action)) {}

    int Open(const std::string& path) const override
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mOpened.push_back(path);
            mPackageBytes = ReadFile(path);
        }
        if (mAction)
        {
            mAction();
        }
        return 0;
    }

    std::vector<std::string> Opened() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mOpened;
    }
    std::string PackageBytes() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mPackageBytes;
    }

private:
    std::function<void()> mAction;
    mutable std::mutex mMutex;
    mutable std::vector<std::string> mOpened;
    mutable std::string mPackageBytes;
};

InstallTools& Tools()
{
    return *CSingleton<InstallTools>::getInstance();
}

class InstallFlowTest : public ManagerTest
{
protected:
    void TearDown() override
    {
        // The manager ends the install thread before the tools go back.
        ManagerTest::TearDown();
        Tools().Reset();
    }

    fs::path Bundle() const { return temp.Path() / "Apps" / "Synth.app"; }
    fs::path MountBase() const { return temp.Path() / "volumes" / "updatemanager"; }

    // ABC installed at 1.0.0 (found by the scanner), registered at "0.0" the
    // way the updater does it, with its installer downloaded and available.
    // The opener's install brings the bundle to installedVersion.
    Manager& Prepare(const std::string& installedVersion)
    {
        fs::create_directories(MountBase().parent_path());
        opener = std::make_shared<RecordingOpener>(
            [this, installedVersion] { MakeVersionedBundle(Bundle(), installedVersion); });
        Tools().SetDiskImageTool(std::make_shared<FolderImageTool>());
        Tools().SetUnmountTool(std::make_shared<FolderUnmountTool>());
        Tools().SetOpener(opener);
        Tools().SetMountBase(MountBase());

        MakeVersionedBundle(Bundle(), "1.0.0");
        const fs::path definition = temp.Path() / "definition.json";
        WriteTextFile(definition, R"({"scanner": [{"name": "Synth", "sku": "ABC", "rules": [)"
                                  R"({"file": ")" +
                                      Bundle().string() + R"("}]}]})");
        bytes = Payload(50 * 1000);
        ServeProduct("ABC", "App_1.2.dmg", bytes);
        Manager& m = MakeManager(definition.string());
        m.AddProduct(kAbc, "0.0");
        EXPECT_TRUE(m.LaunchDownload(kAbc, false));
        EXPECT_TRUE(PassUntilDownloadEnds());
        EXPECT_EQ(kInstallerAvailable, Status());
        recorder.Clear();
        return m;
    }

    // Both passes of the updater's timer until the install has been collected.
    bool PassUntilCollected()
    {
        return PassUntil(
            [this]
            {
                manager->ProcessState();
                manager->ProcessCompletedInstallers();
            },
            [this]
            {
                return std::any_of(recorder.events.begin(), recorder.events.end(),
                                   [](const std::string& e)
                                   { return e.rfind("finished", 0) == 0; });
            });
    }

    std::vector<std::string> LastEvents(std::size_t count) const
    {
        const auto& events = recorder.events;
        return std::vector<std::string>(events.end() - std::min(count, events.size()),
                                        events.end());
    }

    std::shared_ptr<RecordingOpener> opener;
    std::string bytes;
};

} // namespace

TEST_F(InstallFlowTest, AnInstallThatBringsTheLatestVersionSucceeds)
{
    Manager& m = Prepare("1.2.0");

    ASSERT_TRUE(m.LaunchInstall(kAbc, false));
    EXPECT_EQ(kInstallerStart, Status());
    EXPECT_FALSE(Product().installer.IsSilent());
    EXPECT_TRUE(recorder.events.empty());

    m.ProcessState();
    EXPECT_EQ(kInstallInProgress, Status());
    EXPECT_EQ((std::vector<std::string>{"changed ABC/soft"}), recorder.events);

    ASSERT_TRUE(PassUntilCollected());
    // Announced before the refresh; the refresh's pass; the outcome after it.
    EXPECT_EQ((std::vector<std::string>{"changed ABC/soft", "list", "finished ABC/soft true"}),
              LastEvents(3));
    EXPECT_EQ(kUpToDate, Status());
    EXPECT_EQ("1.2.0", Product().description.localVersion);
    EXPECT_EQ(std::vector<std::string>{(MountBase() / "Setup.pkg").string()}, opener->Opened());
    EXPECT_EQ(bytes, opener->PackageBytes());
    EXPECT_FALSE(fs::exists(MountBase()));

    // Collected once: later passes find nothing more to collect.
    recorder.Clear();
    m.ProcessState();
    m.ProcessCompletedInstallers();
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(InstallFlowTest, AnInstallThatLeavesTheOldVersionFails)
{
    Manager& m = Prepare("1.0.0");
    ASSERT_TRUE(m.LaunchInstall(kAbc, false));

    ASSERT_TRUE(PassUntilCollected());
    EXPECT_EQ((std::vector<std::string>{"changed ABC/soft", "list", "finished ABC/soft false"}),
              LastEvents(3));
    // The scanner still finds 1.0.0, so the confirmed download is offered again.
    EXPECT_EQ("1.0.0", Product().description.localVersion);
    EXPECT_EQ(kInstallerAvailable, Status());
}

TEST_F(InstallFlowTest, InstallCompleteIsAnnouncedOnEveryPassUntilCollected)
{
    Manager& m = Prepare("1.2.0");
    ASSERT_TRUE(m.LaunchInstall(kAbc, false));
    m.ProcessState();
    // No event tells the test that the install thread is done; poll its status.
    ASSERT_TRUE(PassUntil([] {}, [this] { return Status() == kInstallComplete; }));

    recorder.Clear();
    for (int pass = 0; pass < 3; ++pass)
    {
        m.ProcessState();
    }
    EXPECT_EQ((std::vector<std::string>(3, "changed ABC/soft")), recorder.events);
    EXPECT_EQ(kInstallComplete, Status());

    ASSERT_TRUE(PassUntilCollected());
    EXPECT_EQ("finished ABC/soft true", recorder.events.back());
}

TEST_F(InstallFlowTest, ASilentInstallRequestKeepsTheFlag)
{
    Manager& m = Prepare("1.2.0");
    ASSERT_TRUE(m.LaunchInstall(kAbc, true));
    EXPECT_TRUE(Product().installer.IsSilent());
    EXPECT_EQ(kInstallerStart, Status());

    // Asked again while starting: not available any more.
    EXPECT_FALSE(m.LaunchInstall(kAbc, true));
}

TEST_F(InstallFlowTest, ARecordThatBelongsToNoProductIsReported)
{
    Manager& m = Prepare("1.2.0");
    const fs::path strayFile = temp.Path() / "elsewhere" / "Other.pkg";
    Installer stray("http://example.com/Other.pkg", strayFile, kUnknown);
    stray.StartInstall();
    ASSERT_TRUE(PassUntil(
        [] {}, [] { return CSingleton<InstallThread>::getInstance()->HasOutputCommand(); }));

    StdoutCapture capture;
    m.ProcessCompletedInstallers();

    EXPECT_EQ((std::vector<std::string>{"error  Could not find product information for " +
                                        strayFile.string() + " to process completed installer"}),
              ManagerLines(capture.Text()));
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_EQ(kInstallerAvailable, Status());
    EXPECT_FALSE(CSingleton<InstallThread>::getInstance()->HasOutputCommand());
}
