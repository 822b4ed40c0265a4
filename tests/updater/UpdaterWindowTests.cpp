// The updater window against the in-process HTTP server with a real update
// manager. The tests call the window's timer callback themselves, so every
// pass happens at a point the test chooses; the message loop runs only where
// a button click has to be delivered.

#include "updatemanager/src/updater/UpdaterWindow.h"

#include "basictools/CSingleton.h"
#include "platform/HelperTool.h"
#include "platform/IDiskImageTool.h"
#include "platform/IHelperTool.h"
#include "platform/IUnmountTool.h"
#include "platform/InstallTools.h"
#include "platform/ProcessRunner.h"
#include "platform/ServiceEndpoint.h"

#include "tests/support/HelperProcess.h"
#include "tests/support/InstallSandbox.h"
#include "tests/support/InstallerStandin.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "tests/updater/JuceTestSupport.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace
{

namespace fs = boost::filesystem;
using namespace Kestrova::UpdateManager;
using Kestrova::Platform::HelperTool;
using Kestrova::Platform::IDiskImageTool;
using Kestrova::Platform::IHelperTool;
using Kestrova::Platform::InstallTools;
using Kestrova::Platform::IUnmountTool;
using Kestrova::Platform::ServiceEndpoint;
using Kestrova::Test::HelperProcess;
using Kestrova::Test::HttpRoute;
using Kestrova::Test::InstallerStandin;
using Kestrova::Test::StdoutCapture;
using Kestrova::Test::TempDir;
using Kestrova::Test::TestHttpServer;
using Kestrova::Updater::UpdaterWindow;

// Upper limit for TickUntil, so a test that never reaches its state fails instead of hanging.
constexpr std::chrono::seconds kBound{60};
const char* const kSku = "DEMO";
const char* const kImageName = "Product.dmg";

// Hex MD5 of the bytes, the same form ServeDescription advertises as the checksum.
std::string Md5(const std::string& bytes)
{
    Poco::MD5Engine engine;
    engine.update(bytes);
    return Poco::DigestEngine::digestToHex(engine.digest());
}

// Each byte is computed from its index, so the same size always gives the same content and
// checksum. Bytes(3999) is exactly the first 3999 bytes of Bytes(4000).
std::string Bytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
    {
        bytes[i] = static_cast<char>((i * 7919u) >> 3);
    }
    return bytes;
}

// "Mounts" an image as a folder holding one package, so installs need no
// FUSE. The package is what the stand-in installer takes: a tar archive of
// the files to install.
class FolderImageTool : public IDiskImageTool
{
public:
    // Status 0 mounts. Any other value is returned from Attach without creating the mount point.
    explicit FolderImageTool(fs::path package, int status = 0)
        : mPackage(std::move(package)), mStatus(status)
    {
    }
    // Nothing is run; the text only names the image and the mount point.
    std::string CommandLine(const fs::path& image, const fs::path& mountPoint) const override
    {
        return "attach " + image.string() + " " + mountPoint.string();
    }
    // The image itself is ignored. The mount point is created and the prepared package is copied
    // in as Product.pkg.
    int Attach(const fs::path&, const fs::path& mountPoint) const override
    {
        if (mStatus != 0)
        {
            return mStatus;
        }
        fs::create_directory(mountPoint);
        fs::copy_file(mPackage, mountPoint / "Product.pkg");
        return 0;
    }

private:
    fs::path mPackage;
    int mStatus;
};

class FolderUnmountTool : public IUnmountTool
{
public:
    // Removes the folder Attach made and always reports success.
    int Detach(const fs::path& mountPoint) const override
    {
        fs::remove_all(mountPoint);
        return 0;
    }
};

// The administrator consents at once; the helper is started by the test.
class ConsentingAdministrator : public IHelperTool
{
public:
    // Returns true for any argument and starts nothing. StartHelper does that in the tests that
    // need a helper.
    bool MakeAvailable(const std::string&) override { return true; }
};

// Child 0 of the panel is the label; the reference dynamic_cast throws std::bad_cast if it is not.
juce::Label& MessageLabel(const UpdaterWindow& window)
{
    return dynamic_cast<juce::Label&>(*window.GetPanel().getChildComponent(0));
}

std::string Message(const UpdaterWindow& window)
{
    return MessageLabel(window).getText().toStdString();
}

// Indices follow the panel's order: 1 is the progress bar, 2 is Launch Installer and 3 is Quit.
juce::Component& PanelChild(const UpdaterWindow& window, int index)
{
    return *window.GetPanel().getChildComponent(index);
}

// True once the message manager has been told to stop its loop, which is how a quit request shows
// up here.
bool QuitPosted()
{
    return juce::MessageManager::getInstance()->hasStopMessageBeenSent();
}

class UpdaterWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::testing::FLAGS_gtest_death_test_style = "threadsafe";
        // Without a primary display nothing can be shown, so the test is skipped.
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        {
            GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        }
        // The caller's HOME is saved only if it is set, so TearDown can put it back.
        const char* home = std::getenv("HOME");
        if (home != nullptr)
        {
            mHome = home;
        }
        // The manager downloads into $HOME/Downloads.
        fs::create_directories(Downloads());
        ::setenv("HOME", (mTemp.Path() / "home").c_str(), 1);
        // Makes sure the log singleton exists before any window is built.
        CSingleton<CLog>::getInstance();
        auto* tools = CSingleton<InstallTools>::getInstance();
        // Reset first so that no tool set by an earlier test remains, then mount under the
        // temporary folder and detach by deleting the folder.
        tools->Reset();
        tools->SetMountBase(mTemp.Path() / "updatemanager");
        tools->SetUnmountTool(std::make_shared<FolderUnmountTool>());
        // The helper endpoint lives in the test's own folder, which is also where StartHelper's
        // helper is told to listen.
        CSingleton<ServiceEndpoint>::getInstance()->SetDirectory(Endpoints().string());
        CSingleton<HelperTool>::getInstance()->Set(std::make_shared<ConsentingAdministrator>());
        fs::create_directory(Endpoints());
    }

    void TearDown() override
    {
        // The order matters. Held answers are released so server threads can finish, the window
        // goes before the server it talks to, and then the helper goes. The singletons are reset
        // last so the next test starts from defaults.
        mServer.ReleaseHeld();
        mWindow.reset();
        mServer.Stop();
        mHelper.reset();
        CSingleton<HelperTool>::getInstance()->Set(nullptr);
        CSingleton<ServiceEndpoint>::getInstance()->SetDirectory("");
        CSingleton<InstallTools>::getInstance()->Reset();
        // HOME is put back only when it had a value at SetUp.
        if (mHome)
        {
            ::setenv("HOME", mHome->c_str(), 1);
        }
    }

    fs::path Downloads() const { return mTemp.Path() / "home" / "Downloads"; }
    fs::path Endpoints() const { return mTemp.Path() / "endpoints"; }
    fs::path InstallRoot() const { return mTemp.Path() / "root"; }
    fs::path InstallerLog() const { return mTemp.Path() / "installer.log"; }

    // A package installing the single file "product".
    fs::path Package()
    {
        // Built once per test and reused by later calls. It is a tar archive holding one file,
        // product, containing the text version 2.
        const fs::path payload = mTemp.Path() / "payload";
        const fs::path package = mTemp.Path() / "Product.pkg";
        if (!fs::exists(package))
        {
            fs::create_directories(payload);
            std::ofstream((payload / "product").string()) << "version 2\n";
            EXPECT_EQ(Kestrova::Platform::ProcessRunner::Run(
                          "tar", {"-cf", package.string(), "-C", payload.string(), "product"}),
                      0);
        }
        return package;
    }

    // Serves the product's answer; the image route is the caller's.
    void ServeDescription(const std::string& image, const std::string& extraMembers = "")
    {
        // Describes one DEMO resource whose size is the byte count as a string and whose checksum
        // is the MD5 of the given bytes. Its permalink points at this server's /files/Product.dmg.
        // Any extraMembers must start with a comma, since they are spliced in just before the
        // resource object's closing brace.
        const std::string json =
            std::string(R"({"total": 1, "resources": [{"product_sku": ")") + kSku +
            R"(", "name": "Demo", "version": "2.0", "permalink": ")" +
            mServer.Url(std::string("/files/") + kImageName) +
            R"(", "resources_site_link": "http://kestrova.example/demo", "size": ")" +
            std::to_string(image.size()) + R"(", "checksum": ")" + Md5(image) + "\"" +
            extraMembers + "}]}";
        // The route answering for the latest DEMO resource.
        Serve("/api/resources/soft/" + std::string(kSku) + "/mac/latest", HttpRoute::Json(json));
    }

    // Every answer closes its connection, so the server's stop never has to
    // abort an idle keep-alive connection.
    void Serve(const std::string& path, HttpRoute route)
    {
        route.headers.emplace_back("Connection", "close");
        mServer.Route(path, std::move(route));
    }

    // The description is derived from image, but the route may serve other bytes.
    // FailedDownloadFailsTheUpdate relies on that to mismatch the checksum.
    void ServeImage(const std::string& image, HttpRoute route)
    {
        ServeDescription(image);
        Serve(std::string("/files/") + kImageName, std::move(route));
    }

    UpdaterWindow& MakeWindow(const std::string& server)
    {
        // Only builds the window. Init is left to the caller so that death tests can wrap it.
        mWindow = std::make_unique<UpdaterWindow>(kSku, server);
        return *mWindow;
    }

    UpdaterWindow& StartWindow()
    {
        // Init starts the update; after that, the tests' own timer passes drive it.
        MakeWindow(mServer.HostPort()).Init();
        return *mWindow;
    }

    UpdateStatus Status() const
    {
        // The installer status of the DEMO product of kind soft, as the window's manager holds it.
        return mWindow->GetManager().GetProduct(kSku, "soft").installer.GetStatus();
    }

    // Timer passes, as the message loop would run them, until done() holds.
    bool TickUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        while (!done())
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                // Reaching the deadline returns false and leaves the state as it is.
                return false;
            }
            // The timer callback is called directly, so passes happen only here; the 2 ms pause
            // gives other threads time between passes.
            mWindow->timerCallback();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Delivers a click the way the message loop does.
    bool Click(juce::Component& component, const std::function<bool()>& done)
    {
        // triggerClick posts the click, so it takes effect only once the loop below runs, for at
        // most 1000 rounds of 10 ms each.
        dynamic_cast<juce::Button&>(component).triggerClick();
        for (int round = 0; round < 1000 && !done(); ++round)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        }
        return done();
    }

    std::size_t ImageRequests() const
    {
        std::size_t count = 0;
        for (const auto& request : mServer.Requests())
        {
            // Only requests for the image count, not the description request.
            count += request.target == std::string("/files/") + kImageName ? 1 : 0;
        }
        return count;
    }

    ::testing::AssertionResult StartHelper()
    {
        HelperProcess::Options options;
        // The helper program and the installer come from InstallerStandin. The log and
        // install-root variables send the installer's record and its files into the temporary
        // folder.
        options.program = InstallerStandin::HelperProgram();
        options.installerProgram = InstallerStandin::Path();
        options.endpointDirectory = Endpoints().string();
        options.allowedUids = {getuid()};
        options.environment = {{HelperProcess::kInstallerLogVariable, InstallerLog().string()},
                               {HelperProcess::kInstallRootVariable, InstallRoot().string()}};
        mHelper = std::make_unique<HelperProcess>(options);
        return mHelper->Start();
    }

    // Declared first so JUCE is up before the window exists and shut down after it is gone.
    // mWindow, declared last, is destroyed first.
    Kestrova::Test::ScopedJuceGui mJuce;
    TempDir mTemp;
    std::optional<std::string> mHome;
    TestHttpServer mServer;
    std::unique_ptr<HelperProcess> mHelper;
    std::unique_ptr<UpdaterWindow> mWindow;
};

TEST_F(UpdaterWindowTest, InitExitsOneForAProductThisOsDoesNotSupport)
{
    // No kernel release reads as a version at or below 0.1.
    const std::string image = Bytes(1000);
    ServeDescription(image, R"(, "platform_max_version": "0.1")");
    Serve(std::string("/files/") + kImageName, HttpRoute::Bytes(image));
    // Init exits the process with code 1, so it runs inside EXPECT_EXIT's child.
    EXPECT_EXIT(MakeWindow(mServer.HostPort()).Init(), ::testing::ExitedWithCode(1), "");
}

TEST_F(UpdaterWindowTest, InitExitsOneWhenTheServerCannotBeReached)
{
    // Nothing listens on the unused port, so the first request fails and Init exits with code 1.
    EXPECT_EXIT(MakeWindow("127.0.0.1:" + std::to_string(TestHttpServer::UnusedPort())).Init(),
                ::testing::ExitedWithCode(1), "");
}

TEST_F(UpdaterWindowTest, InitStartsTheDownloadAndShowsTheWindowOnTop)
{
    const std::string image = Bytes(4000);
    HttpRoute route = HttpRoute::Bytes(image);
    // The image answer is held, so the download stays in progress while the window is inspected;
    // TearDown releases it.
    route.holdBeforeAnswer = true;
    ServeImage(image, route);
    UpdaterWindow& window = StartWindow();

    EXPECT_EQ(Status(), kDownloadInProgress);
    EXPECT_EQ(Message(window), "Downloading latest version...");
    EXPECT_EQ(window.getName(), "Auto Update");
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isAlwaysOnTop());
    EXPECT_EQ(window.getContentComponent(), &window.GetPanel());
    // 300 by 100, the same size as the Window layout case in the panel tests.
    EXPECT_EQ(window.GetPanel().getBounds(), juce::Rectangle<int>(0, 0, 300, 100));
    EXPECT_TRUE(window.isTimerRunning());
    // Timer interval in milliseconds.
    EXPECT_EQ(window.getTimerInterval(), 50);
    // The image request has reached the server and is waiting there.
    EXPECT_TRUE(mServer.WaitUntilHeld(1));
}

TEST_F(UpdaterWindowTest, SixPausedDownloadsGiveFiveRestartsThenFailure)
{
    // Every answer breaks off early, so each transfer ends paused.
    const std::string image = Bytes(64 * 1024);
    HttpRoute route = HttpRoute::Bytes(image);
    // Each answer stops after 1000 of its 65536 bytes.
    route.dropAfter = 1000;
    ServeImage(image, route);
    UpdaterWindow& window = StartWindow();

    ASSERT_TRUE(TickUntil([&] { return window.IsQuitRequested(); }));
    // Six requests: the first download plus five restarts, after which the update fails.
    EXPECT_EQ(ImageRequests(), 6u);
    EXPECT_EQ(Message(window), "Update failed.");
    EXPECT_FALSE(window.ShouldRelaunch());
    EXPECT_TRUE(QuitPosted());
    // Later passes keep asking to quit and restart nothing.
    window.timerCallback();
    EXPECT_EQ(ImageRequests(), 6u);
}

TEST_F(UpdaterWindowTest, FailedDownloadFailsTheUpdate)
{
    const std::string image = Bytes(4000);
    // The description advertises Bytes(4000). The served body has the same 4000-byte length, but
    // its last byte is x instead, so only the checksum tells them apart.
    ServeImage(image, HttpRoute::Bytes(Bytes(3999) + "x"));
    UpdaterWindow& window = StartWindow();

    ASSERT_TRUE(TickUntil([&] { return window.IsQuitRequested(); }));
    EXPECT_EQ(Message(window), "Update failed.");
    EXPECT_FALSE(window.IsInstallLaunched());
    EXPECT_FALSE(window.ShouldRelaunch());
    // The bar stays visible, because a failed download offers no manual install buttons.
    EXPECT_TRUE(PanelChild(window, 1).isVisible());
}

class FailedInstallTest : public UpdaterWindowTest
{
protected:
    UpdaterWindow& FailInstall()
    {
        // Every attach reports status 256 and mounts nothing, so the silent install fails.
        CSingleton<InstallTools>::getInstance()->SetDiskImageTool(
            std::make_shared<FolderImageTool>(Package(), 256));
        const std::string image = Bytes(4000);
        ServeImage(image, HttpRoute::Bytes(image));
        UpdaterWindow& window = StartWindow();
        // Uses EXPECT rather than ASSERT, since this helper has to return the window.
        EXPECT_TRUE(TickUntil([&] { return Message(window) == "Install failed."; }));
        return window;
    }
};

TEST_F(FailedInstallTest, ShowsInstallFailedWithBothButtons)
{
    UpdaterWindow& window = FailInstall();
    // The install counts as launched even though it failed.
    EXPECT_TRUE(window.IsInstallLaunched());
    EXPECT_FALSE(PanelChild(window, 1).isVisible());
    EXPECT_TRUE(PanelChild(window, 2).isVisible());
    EXPECT_TRUE(PanelChild(window, 3).isVisible());
    // The window waits for the user.
    for (int pass = 0; pass < 5; ++pass)
    {
        // Five more passes change nothing while the buttons wait for the user.
        window.timerCallback();
    }
    EXPECT_FALSE(window.IsQuitRequested());
    EXPECT_FALSE(QuitPosted());
    EXPECT_EQ(Message(window), "Install failed.");
}

TEST_F(FailedInstallTest, QuitEndsWithoutRelaunch)
{
    UpdaterWindow& window = FailInstall();
    // Quit only posts the quit and never asks for a relaunch.
    ASSERT_TRUE(Click(PanelChild(window, 3), QuitPosted));
    EXPECT_FALSE(window.ShouldRelaunch());
}

TEST_F(FailedInstallTest, LaunchInstallerOpensThePackageAndLeavesTheTopPlace)
{
    UpdaterWindow& window = FailInstall();
    // The interactive install mounts fine and opens the package.
    Kestrova::Test::InstallSandbox sandbox;
    // A working attach replaces the failing one before the click, so the interactive install can
    // mount the package.
    CSingleton<InstallTools>::getInstance()->SetDiskImageTool(
        std::make_shared<FolderImageTool>(Package()));
    CSingleton<InstallTools>::getInstance()->SetUnmountTool(std::make_shared<FolderUnmountTool>());
    // The click has taken effect once the window is no longer always on top.
    ASSERT_TRUE(Click(PanelChild(window, 2), [&] { return !window.isAlwaysOnTop(); }));
    ASSERT_TRUE(TickUntil([&] { return !sandbox.OpenedPaths().empty(); }));
    // The opened path is the package copied into the mount point.
    EXPECT_EQ(fs::path(sandbox.OpenedPaths().front()).filename(), "Product.pkg");
    // Opening the installer by hand never asks for a relaunch.
    EXPECT_FALSE(window.ShouldRelaunch());
}

TEST_F(UpdaterWindowTest, InstallCompleteAsksForRelaunchAndQuitInTheSameNotification)
{
    // The silent install in this test goes through the helper, which puts the payload under
    // InstallRoot.
    ASSERT_TRUE(StartHelper());
    CSingleton<InstallTools>::getInstance()->SetDiskImageTool(
        std::make_shared<FolderImageTool>(Package()));
    const std::string image = Bytes(4000);
    ServeImage(image, HttpRoute::Bytes(image));
    UpdaterWindow& window = StartWindow();

    ASSERT_TRUE(TickUntil([&] { return Status() == kInstallInProgress; }));
    EXPECT_EQ(Message(window), "Install in progress...");
    // One pass at a time: the pass that sets the relaunch flag has also asked
    // to quit.
    ASSERT_TRUE(TickUntil(
        [&]
        {
            // Checked before each pass: the relaunch flag, the quit request and the posted quit
            // must all become true in the same pass, never one before the others.
            EXPECT_EQ(window.ShouldRelaunch(), window.IsQuitRequested());
            EXPECT_EQ(window.ShouldRelaunch(), QuitPosted());
            return window.ShouldRelaunch();
        }))
        << mHelper->Log();
    // The package's single file is now installed under the private root.
    EXPECT_TRUE(fs::exists(InstallRoot() / "product"));
    // The downloaded image and its confirmation are gone.
    EXPECT_FALSE(fs::exists(Downloads() / kImageName));
    EXPECT_FALSE(fs::exists(Downloads() / (std::string(kImageName) + ".confirm")));
}

TEST_F(UpdaterWindowTest, ChangeOfAnotherProductMakesTheWindowReadItsOwn)
{
    const std::string image = Bytes(4000);
    ServeImage(image, HttpRoute::Bytes(image));
    UpdaterWindow& window = StartWindow();
    // Stops right after the silent install was asked for: the product is at
    // "installer start", a status the window leaves alone.
    ASSERT_TRUE(TickUntil([&] { return window.IsInstallLaunched(); }));
    ASSERT_EQ(Status(), kInstallerStart);

    // Captures standard output, where the window reports statuses it does not handle.
    StdoutCapture capture;
    // Both the SKU and the kind differ from the window's own DEMO and soft. The window still reads
    // its own product's status, kInstallerStart, and prints its number.
    window.notify(ProductChangedEvent{"OTHER", "firmware"});
    EXPECT_EQ(capture.Text(), "Update status not handled: 7");
}

} // namespace
