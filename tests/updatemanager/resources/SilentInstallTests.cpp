#include "platform/HelperTool.h"
#include "platform/IHelperTool.h"
#include "platform/InstallTools.h"
#include "platform/ServiceEndpoint.h"
#include "platform/linux/SquashfsImageTool.h"
#include "updatemanager/src/resources/InstallThread.h"
#include "updatemanager/src/resources/Installer.h"

#include "tests/support/FuseSupport.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/InstallSandbox.h"
#include "tests/support/InstallerStandin.h"
#include "tests/support/LogLines.h"
#include "tests/support/ScriptFile.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

namespace fs = boost::filesystem;
using namespace Kestrova::UpdateManager;
using Kestrova::Platform::HelperTool;
using Kestrova::Platform::IHelperTool;
using Kestrova::Platform::InstallTools;
using Kestrova::Platform::ServiceEndpoint;
using Kestrova::Platform::SquashfsImageTool;
using Kestrova::Test::HelperProcess;
using Kestrova::Test::InstallerStandin;
using Kestrova::Test::InstallSandbox;
using Kestrova::Test::MakeSquashfsImage;
using Kestrova::Test::MountGuard;
using Kestrova::Test::ReadFile;
using Kestrova::Test::TempDir;
using Kestrova::Test::WriteScript;

// This caps the wait for one install, so a hung install fails the test instead of blocking it.
constexpr std::chrono::seconds kBound{60};
// These are the arguments expected before the package path; InstallerArguments appends the path.
const std::vector<std::string> kInstallerArguments = {"-verboseR", "-target", "/", "-pkg"};

// The administrator consents at once; the helper itself is started by the
// test.
class ConsentingAdministrator : public IHelperTool
{
public:
    // Reports consent for any path without starting anything; StartHelper launches the helper
    // itself.
    bool MakeAvailable(const std::string&) override { return true; }
};

InstallThread& Thread()
{
    return *CSingleton<InstallThread>::getInstance();
}

class SilentInstallTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The same directory goes into the helper's options, so the program and the helper meet at
        // the same endpoint.
        CSingleton<ServiceEndpoint>::getInstance()->SetDirectory(mEndpoints.Path().string());
        CSingleton<HelperTool>::getInstance()->Set(std::make_shared<ConsentingAdministrator>());
        fs::create_directory(Work());
    }

    void TearDown() override
    {
        // The install thread is destroyed first, then the helper process, and then the singletons
        // are cleared.
        CSingleton<InstallThread>::destroyInstance();
        mHelper.reset();
        CSingleton<HelperTool>::getInstance()->Set(nullptr);
        CSingleton<ServiceEndpoint>::getInstance()->SetDirectory("");
    }

    // A real UpdaterHelper, running the given program as the system
    // installer.
    ::testing::AssertionResult StartHelper(const std::string& installer = InstallerStandin::Path())
    {
        HelperProcess::Options options;
        options.program = InstallerStandin::HelperProgram();
        options.installerProgram = installer;
        options.endpointDirectory = mEndpoints.Path().string();
        // Only the current uid is allowed, so requests from this test process are accepted.
        options.allowedUids = {getuid()};
        options.environment = {{HelperProcess::kInstallerLogVariable, InstallerLog().string()},
                               {HelperProcess::kInstallRootVariable, InstallRoot().string()}};
        mHelper = std::make_unique<HelperProcess>(options);
        return mHelper->Start();
    }

    Installer& SilentRecord(const fs::path& file)
    {
        // Each record is held by a unique_ptr, so the returned reference stays valid while the
        // vector grows. The records also outlive TearDown's destruction of the install thread.
        mRecords.push_back(std::make_unique<Installer>());
        Installer& record = *mRecords.back();
        // The URL is built from the file name alone; the file itself already exists locally.
        record.SetURLAndFile("http://example.test/" + file.filename().string(), file);
        record.SetStatus(kInstallInProgress);
        record.SetSilent(true);
        return record;
    }

    // Runs the record on the install thread and waits for it to come back.
    ::testing::AssertionResult Install(Installer& record)
    {
        record.StartInstall();
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        // Polls every 5 ms until the install thread has output, up to kBound.
        while (!Thread().HasOutputCommand())
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                return ::testing::AssertionFailure() << "the install did not finish";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Popping removes the output. Comparing pointers confirms that this record, and not
        // another, finished.
        if (Thread().PopOutputCommand() != &record)
        {
            return ::testing::AssertionFailure() << "another record came back";
        }
        return ::testing::AssertionSuccess();
    }

    fs::path Image(const std::string& name, const std::vector<std::string>& files)
    {
        const fs::path content = Work() / ("content-" + name);
        fs::create_directory(content);
        for (const auto& file : files)
        {
            // Each file becomes a small shell script that echoes its own name; the image test
            // reads back "#!/bin/sh\necho Kestrova Setup.pkg\n".
            WriteScript(content / file, "echo " + file);
        }
        const fs::path image = Work() / name;
        // EXPECT is used rather than ASSERT, because gtest's ASSERT macros work only in functions
        // that return void.
        EXPECT_TRUE(MakeSquashfsImage(content, image));
        return image;
    }

    std::vector<std::vector<std::string>> InstallerRuns() const
    {
        return InstallerStandin::ReadLog(InstallerLog());
    }

    bool HelperWasAsked() const
    {
        // This line in the helper log marks a received run request. It proves that refused paths
        // never reach the helper.
        return mHelper->Log().find("(updater): run ") != std::string::npos;
    }

    static std::vector<std::string> InstallerArguments(const std::string& package)
    {
        auto arguments = kInstallerArguments;
        arguments.push_back(package);
        return arguments;
    }

    fs::path Work() const { return mSandbox.Dir() / "work"; }
    fs::path InstallerLog() const { return mSandbox.Dir() / "installer.log"; }
    fs::path InstallRoot() const { return mSandbox.Dir() / "root"; }

    TempDir mEndpoints;
    InstallSandbox mSandbox;
    std::unique_ptr<HelperProcess> mHelper;
    std::vector<std::unique_ptr<Installer>> mRecords;
};

TEST_F(SilentInstallTest, APackageIsInstalledThroughTheHelper)
{
    ASSERT_TRUE(StartHelper());
    const fs::path package =
        InstallerStandin::MakePackage(Work() / "Kestrova Product.pkg", "app.txt", "version 2");
    Installer& record = SilentRecord(package);

    ASSERT_TRUE(Install(record));
    EXPECT_EQ(record.GetStatus(), kInstallComplete);
    // The path containing a space reaches the installer as one argument, in the expected position.
    EXPECT_EQ(InstallerRuns(),
              std::vector<std::vector<std::string>>{InstallerArguments(package.string())});
    EXPECT_EQ(ReadFile(InstallRoot() / "app.txt"), "version 2");
    // The sandbox recorded no opened paths during this install.
    EXPECT_TRUE(mSandbox.OpenedPaths().empty());
}

TEST_F(SilentInstallTest, ThePackageInsideAnImageIsInstalledWhileMounted)
{
    KESTROVA_REQUIRE_FUSE();
    // Packages in images are flat files; this installer takes one and keeps a
    // copy to show it could read it.
    const fs::path copy = mSandbox.Dir() / "installed";
    // The script appends its arguments and an empty line to the installer log, then copies its
    // last argument to the "installed" file.
    const fs::path installer =
        WriteScript(mSandbox.Dir() / "flat-installer",
                    "printf '%s\\n' \"$@\" '' >> \"$KESTROVA_INSTALLER_LOG\"\n"
                    "for last; do :; done\ncat \"$last\" > '" +
                        copy.string() + "'");
    ASSERT_TRUE(StartHelper(installer.string()));
    const fs::path mountPoint = mSandbox.MountBase();
    MountGuard guard(mountPoint);
    // Of the two files in the image, only the .pkg is installed, and it is passed at its path
    // under the mount point.
    Installer& record = SilentRecord(Image("Product.dmg", {"Readme.txt", "Kestrova Setup.pkg"}));

    ASSERT_TRUE(Install(record));
    EXPECT_EQ(record.GetStatus(), kInstallComplete);
    EXPECT_EQ(InstallerRuns(), std::vector<std::vector<std::string>>{InstallerArguments(
                                   (mountPoint / "Kestrova Setup.pkg").string())});
    EXPECT_EQ(ReadFile(copy), "#!/bin/sh\necho Kestrova Setup.pkg\n");
    // The mount point is gone once the install is over.
    EXPECT_FALSE(fs::exists(mountPoint));
}

TEST_F(SilentInstallTest, AFailedInstallIsAnErrorAndTheImageIsUnmounted)
{
    KESTROVA_REQUIRE_FUSE();
    // The stand-in refuses a flat file: the helper answers with an error.
    ASSERT_TRUE(StartHelper());
    const fs::path mountPoint = mSandbox.MountBase();
    MountGuard guard(mountPoint);
    Installer& record = SilentRecord(Image("Product.dmg", {"Setup.pkg"}));

    Kestrova::Test::StdoutCapture capture;
    ASSERT_TRUE(Install(record));
    EXPECT_EQ(record.GetStatus(), kError);
    EXPECT_EQ(InstallerRuns().size(), 1u);
    EXPECT_FALSE(fs::exists(mountPoint));
    const auto records = Kestrova::Test::ParseLogRecords(capture.Text());
    ASSERT_EQ(records.size(), 1u) << capture.Text();
    // Exactly one record is logged, and it names the record's file.
    EXPECT_EQ(records[0].message, "Error during install of " + record.GetFile());
}

TEST_F(SilentInstallTest, AnImageThatCannotBeMountedGoesToTheHelperAsItIs)
{
    ASSERT_TRUE(StartHelper());
    const auto attach = WriteScript(mSandbox.Dir() / "attach", "exit 1");
    // The attach script exits with 1, so mounting fails and the image file itself is handed to the
    // helper.
    CSingleton<InstallTools>::getInstance()->SetDiskImageTool(
        std::make_shared<SquashfsImageTool>(attach.string()));
    const fs::path image = Work() / "Product.dmg";
    // WriteScript is used here only to create a file whose content is not an image.
    WriteScript(image, "not an image");
    Installer& record = SilentRecord(image);

    ASSERT_TRUE(Install(record));
    // The status follows the helper's verdict: the stand-in takes no file.
    EXPECT_EQ(record.GetStatus(), kError);
    EXPECT_EQ(InstallerRuns(),
              std::vector<std::vector<std::string>>{InstallerArguments(image.string())});
}

TEST_F(SilentInstallTest, APathAShellWouldInterpretIsNeverSent)
{
    ASSERT_TRUE(StartHelper());
    // Each name carries a character a shell would act on. Each one must end in kError before the
    // helper is asked, so no installer run is logged and the install root is never created.
    for (const char* name :
         {"Setup;reboot.pkg", "Setup\"x\".pkg", "Setup$HOME.pkg", "Setup\n.pkg", "Setup'x'.pkg"})
    {
        const fs::path package = InstallerStandin::MakePackage(Work() / name, "app.txt", "v2");
        Installer& record = SilentRecord(package);
        ASSERT_TRUE(Install(record));
        EXPECT_EQ(record.GetStatus(), kError) << name;
    }
    EXPECT_TRUE(InstallerRuns().empty());
    EXPECT_FALSE(HelperWasAsked()) << mHelper->Log();
    EXPECT_FALSE(fs::exists(InstallRoot()));
}

TEST_F(SilentInstallTest, ARefusedPackageInAnImageIsNotSentAndTheImageIsUnmounted)
{
    KESTROVA_REQUIRE_FUSE();
    ASSERT_TRUE(StartHelper());
    const fs::path mountPoint = mSandbox.MountBase();
    MountGuard guard(mountPoint);
    // The same refusal applies to a package found inside a mounted image, and the image is still
    // unmounted.
    Installer& record = SilentRecord(Image("Product.dmg", {"Setup;rm -rf ~.pkg"}));

    ASSERT_TRUE(Install(record));
    EXPECT_EQ(record.GetStatus(), kError);
    EXPECT_TRUE(InstallerRuns().empty());
    EXPECT_FALSE(HelperWasAsked()) << mHelper->Log();
    EXPECT_FALSE(fs::exists(mountPoint));
}

} // namespace
