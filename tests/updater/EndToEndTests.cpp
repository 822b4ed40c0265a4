// The whole update, process against process: build/bin/updater in its own
// process with a real window, the bundled resources server, a real
// UpdaterHelper running the stand-in installer into a private root, and the
// demo product's version 2 in a real squashfs image.

#include "tests/support/FuseSupport.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/InstallerStandin.h"
#include "tests/support/LogLines.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TempDir.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{

namespace fs = boost::filesystem;
using Kestrova::Test::HelperProcess;
using Kestrova::Test::InstallerStandin;
using Kestrova::Test::ProgramResult;
using Kestrova::Test::RunProgram;
using Kestrova::Test::TempDir;

// Every program these tests start is named by appending to this prefix under KESTROVA_BINARY_DIR.
const std::string kBin = std::string(KESTROVA_BINARY_DIR) + "/bin/";
// Passed both to the resources server and to the updater.
const std::string kSku = "DEMO";
// Ends a hung updater instead of the whole suite.
const std::vector<std::string> kTimeLimit = {"-k", "10", "300"};

// Reads the whole file byte for byte; a file that cannot be opened gives an empty string.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The bundled resources server as a child process. It is stopped with
// SIGTERM: other children may have inherited its input pipe, so closing that
// would not reach it.
class ServerProcess
{
public:
    // The parent keeps the write end of the input pipe and the read end of the output pipe.
    explicit ServerProcess(const fs::path& image)
        : mHandle(Poco::Process::launch(kBin + "resources-server",
                                        {"--sku", kSku, "--image", image.string()}, &mInput,
                                        &mOutput, nullptr))
    {
        // Closes only the parent's copy of the read end; the child keeps its own.
        mInput.close(Poco::Pipe::CLOSE_READ);
        Poco::PipeInputStream out(mOutput);
        // The server's first output line is its port. If it ends without writing one, the port
        // stays empty, which every test checks before going on.
        std::getline(out, mPort);
    }
    ~ServerProcess() { Stop(); }

    const std::string& Port() const { return mPort; }
    // Only the first call signals and waits. Later calls, including the destructor's, return the
    // stored exit status.
    int Stop()
    {
        if (mStatus < 0 && !mStopped)
        {
            Poco::Process::requestTermination(mHandle.id());
            mStatus = mHandle.wait();
            mStopped = true;
        }
        return mStatus;
    }

private:
    Poco::Pipe mInput;
    Poco::Pipe mOutput;
    // Declared after both pipes so that they already exist when the initializer passes their
    // addresses to launch.
    Poco::ProcessHandle mHandle;
    std::string mPort;
    // -1 until the exit status is known.
    int mStatus = -1;
    bool mStopped = false;
};

class EndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        // An unset or empty DISPLAY skips the test before any folder is made or any process is
        // started.
        if (display == nullptr || *display == '\0')
        {
            GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        }
        // These become HOME, XDG_RUNTIME_DIR and the endpoint directory in RunUpdater and
        // StartHelper; the install root is not made here.
        for (const char* folder : {"home", "runtime", "endpoints"})
        {
            fs::create_directories(mTemp.Path() / folder);
        }
    }

    fs::path Home() const { return mTemp.Path() / "home"; }
    fs::path Runtime() const { return mTemp.Path() / "runtime"; }
    fs::path Endpoints() const { return mTemp.Path() / "endpoints"; }
    fs::path InstallRoot() const { return mTemp.Path() / "root"; }
    fs::path InstallerLog() const { return mTemp.Path() / "installer.log"; }
    fs::path Image() const { return mTemp.Path() / "Product-2.dmg"; }
    fs::path Downloaded() const { return Home() / "Downloads" / "Product-2.dmg"; }
    fs::path SeenConfirmation() const { return mTemp.Path() / "seen.confirm"; }
    // The installer is handed the package from this folder, so the updater mounts images under the
    // runtime folder it is given.
    fs::path MountBase() const { return Runtime() / "updatemanager"; }

    // The updater with a private home, runtime folder and helper endpoint.
    ProgramResult RunUpdater(const std::string& port, const std::vector<std::string>& relaunch)
    {
        std::vector<std::string> arguments = kTimeLimit;
        arguments.push_back(kBin + "updater");
        for (const std::string& argument :
             {std::string("--product-sku"), kSku, std::string("--server"), "127.0.0.1:" + port})
        {
            arguments.push_back(argument);
        }
        if (!relaunch.empty())
        {
            // The relaunch test puts --server after this separator and expects the product to
            // receive it unchanged.
            arguments.push_back("--");
            arguments.insert(arguments.end(), relaunch.begin(), relaunch.end());
        }
        return RunProgram("/usr/bin/timeout", arguments,
                          {{"HOME", Home().string()},
                           {"XDG_RUNTIME_DIR", Runtime().string()},
                           {"KESTROVA_ENDPOINT_DIR", Endpoints().string()}});
    }

    // The helper runs an installer that keeps a copy of the confirmation
    // file, as it is while the install runs, then hands over to the
    // stand-in.
    ::testing::AssertionResult StartHelper()
    {
        // A shell script that copies <download>.confirm to SeenConfirmation and then execs
        // InstallerStandin with the same arguments, so the installer log still records the run.
        // The paths are double-quoted for the shell.
        const fs::path installer = mTemp.Path() / "installer";
        InstallerStandin::WriteScript(installer, "#!/bin/sh\ncp \"" + Downloaded().string() +
                                                     ".confirm\" \"" + SeenConfirmation().string() +
                                                     "\"\nexec \"" + InstallerStandin::Path() +
                                                     "\" \"$@\"\n");
        HelperProcess::Options options;
        options.program = kBin + "UpdaterHelper";
        options.installerProgram = installer.string();
        options.endpointDirectory = Endpoints().string();
        // Only the current user may reach the helper.
        options.allowedUids = {getuid()};
        options.environment = {{HelperProcess::kInstallerLogVariable, InstallerLog().string()},
                               {HelperProcess::kInstallRootVariable, InstallRoot().string()}};
        mHelper = std::make_unique<HelperProcess>(options);
        // Kept in mHelper so the helper stays up for the whole test.
        return mHelper->Start();
    }

    TempDir mTemp;
    std::unique_ptr<HelperProcess> mHelper;
};

TEST_F(EndToEndTest, UpdatesInstallsAndRelaunchesTheProductWithItsArguments)
{
    KESTROVA_REQUIRE_FUSE();
    const ProgramResult made = RunProgram(
        std::string(KESTROVA_SOURCE_DIR) + "/scripts/make-demo-image", {Image().string()});
    ASSERT_EQ(made.status, 0) << made.err;
    // Serves the image just built for this test.
    ServerProcess server(Image());
    ASSERT_FALSE(server.Port().empty());
    ASSERT_TRUE(StartHelper());

    // The product is expected under the private install root that the helper's environment points
    // the installer at.
    const std::string product = (InstallRoot() / "demo-product").string();
    // A space, an empty string, an option-like word and a double quote must each survive the
    // update and the relaunch.
    const std::vector<std::string> relaunch = {product, "x y", "", "--server", "a\"b"};
    const ProgramResult result = RunUpdater(server.Port(), relaunch);

    // The process ended as the product, which saw exactly its arguments.
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    const std::string expected = "Demo product version 2\n"
                                 "argv[0]: " +
                                 product +
                                 "\n"
                                 "argv[1]: x y\n"
                                 "argv[2]: \n"
                                 "argv[3]: --server\n"
                                 "argv[4]: a\"b\n";
    // The updater's own output comes first, so only the tail must match the product's output. The
    // size check keeps substr from throwing when the output is shorter than expected.
    ASSERT_GE(result.out.size(), expected.size()) << result.out;
    EXPECT_EQ(result.out.substr(result.out.size() - expected.size()), expected) << result.out;

    // The confirmation copied during the install must hold the image's size and MD5 hex digest,
    // both as JSON strings. For example, a 4000-byte image gives "size": "4000".
    Poco::MD5Engine md5;
    md5.update(ReadText(Image()));
    const std::string checksum = Poco::DigestEngine::digestToHex(md5.digest());
    EXPECT_EQ(ReadText(SeenConfirmation()), "{\n    \"size\": \"" +
                                                std::to_string(fs::file_size(Image())) +
                                                "\",\n    \"checksum\": \"" + checksum + "\"\n}\n");

    // Exactly one installer run, targeting / with the package read from the mount under MountBase.
    const auto runs = InstallerStandin::ReadLog(InstallerLog());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (std::vector<std::string>{"-verboseR", "-target", "/", "-pkg",
                                                 (MountBase() / "Product.pkg").string()}));

    // Unmounted, and the download cleared away after the install.
    EXPECT_FALSE(fs::exists(MountBase()));
    // Also checks this process's mount table, not just that the folder is gone.
    EXPECT_EQ(ReadText("/proc/self/mountinfo").find(MountBase().string()), std::string::npos);
    EXPECT_FALSE(fs::exists(Downloaded()));
    EXPECT_FALSE(fs::exists(Downloaded().string() + ".confirm"));
}

TEST_F(EndToEndTest, ExitsOneWhenTheServerIsStopped)
{
    const fs::path image = mTemp.Path() / "Product-2.dmg";
    // Any file will do, since the server is stopped before the updater asks for anything.
    std::ofstream(image.string()) << "image";
    ServerProcess server(image);
    ASSERT_FALSE(server.Port().empty());
    // The server exits with status 0 on termination, so the updater's later connection attempts
    // fail.
    ASSERT_EQ(server.Stop(), 0);

    // If the updater relaunched /bin/true, the status would be 0 rather than 1.
    const ProgramResult result = RunUpdater(server.Port(), {"/bin/true"});
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    bool found = false;
    // Looks through every parsed record. The expected message is compared with its leading space.
    for (const auto& record : Kestrova::Test::ParseLogRecords(result.out))
    {
        found = found || (record.category == "update_manager" && record.level == "error" &&
                          record.message == " Could not connect to resources server.");
    }
    EXPECT_TRUE(found) << result.out;
}

} // namespace
