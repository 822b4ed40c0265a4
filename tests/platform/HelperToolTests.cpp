#include "basictools/CSingleton.h"
#include "platform/HelperTool.h"
#include "platform/ServiceEndpoint.h"
#include "platform/linux/HelperToolLinux.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/InstallerStandin.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

namespace
{

using Kestrova::Platform::HelperTool;
using Kestrova::Platform::HelperToolLinux;
using Kestrova::Platform::ServiceEndpoint;
using Kestrova::Test::HelperProcess;
using Kestrova::Test::InstallerStandin;
using Kestrova::Test::TempDir;
namespace fs = boost::filesystem;

const char* const kLabel = "com.Kestrova.UpdaterHelper";

// One entry per line without the newline; an unreadable file gives an empty vector.
std::vector<std::string> ReadLines(const fs::path& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path.string());
    for (std::string line; std::getline(in, line);)
    {
        lines.push_back(line);
    }
    return lines;
}

// Sets an environment variable for the scope; tests run on one thread.
class ScopedVariable
{
public:
    // Saves any existing value so the destructor can restore it; a null value unsets the variable
    // for the scope.
    ScopedVariable(const char* name, const char* value) : mName(name)
    {
        if (const char* old = std::getenv(name))
        {
            mOld = old;
        }
        value != nullptr ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedVariable() { mOld ? setenv(mName, mOld->c_str(), 1) : unsetenv(mName); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* mName;
    std::optional<std::string> mOld;
};

class HelperToolLinuxTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // A helper the layer started is our child: stop and reap it.
        if (const pid_t pid = ServerPid(); pid > 0)
        {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }

    HelperToolLinux::Settings Settings() const
    {
        HelperToolLinux::Settings settings;
        settings.helperProgram = InstallerStandin::HelperProgram();
        settings.installerProgram = InstallerStandin::Path();
        settings.endpointDirectory = mEndpoints.Path().string();
        settings.waitBound = std::chrono::seconds(60);
        return settings;
    }

    // An elevation stand-in: records its arguments, then either runs them
    // (the administrator agreed) or exits 126 as pkexec does when refused.
    std::string Elevation(bool agree) const
    {
        // The record holds one argument per line, so ReadLines turns it back into the argument
        // vector for comparison.
        const fs::path script = mWork.Path() / "elevate";
        InstallerStandin::WriteScript(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" +
                                                  ElevationRecord().string() + "'\n" +
                                                  (agree ? "exec \"$@\"\n" : "exit 126\n"));
        return script.string();
    }
    fs::path ElevationRecord() const { return mWork.Path() / "elevation.txt"; }

    // The process serving the endpoint, through its socket's credentials.
    pid_t ServerPid() const
    {
        const std::string path = (mEndpoints.Path() / kLabel).string();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ucred peer{};
        socklen_t size = sizeof(peer);
        // SO_PEERCRED yields the credentials the listening process had when it called listen,
        // which identifies the helper the layer started.
        const bool found =
            connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
            getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
        close(fd);
        return found ? peer.pid : -1;
    }

    // The argument vector the layer is expected to build, whether it runs the helper itself or
    // hands the helper to the elevation program.
    std::vector<std::string> ExpectedHelperCommand() const
    {
        return {InstallerStandin::HelperProgram(), "--installer",
                InstallerStandin::Path(),          "--endpoint-dir",
                mEndpoints.Path().string(),        "--allow-uid",
                std::to_string(getuid())};
    }

    TempDir mEndpoints;
    TempDir mWork;
};

TEST_F(HelperToolLinuxTest, AvailableAtOnceWhenTheEndpointAnswers)
{
    HelperProcess::Options options;
    options.program = InstallerStandin::HelperProgram();
    options.installerProgram = InstallerStandin::Path();
    options.endpointDirectory = mEndpoints.Path().string();
    HelperProcess running(options);
    // A helper is already serving, so MakeAvailable must succeed without running the elevation
    // script, which would have left a record.
    ASSERT_TRUE(running.Start());

    auto settings = Settings();
    settings.elevation = {Elevation(true)};
    EXPECT_TRUE(HelperToolLinux(settings).MakeAvailable(kLabel));
    EXPECT_FALSE(fs::exists(ElevationRecord()));
    EXPECT_EQ(ServerPid(), running.Pid());
    running.Stop();
}

TEST_F(HelperToolLinuxTest, WithoutElevationTheHelperIsStartedDirectly)
{
    EXPECT_TRUE(HelperToolLinux(Settings()).MakeAvailable(kLabel));
    const pid_t pid = ServerPid();
    ASSERT_GT(pid, 0);
    // cmdline separates arguments with NUL bytes, so splitting on zero recovers them exactly.
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> arguments;
    for (std::string argument; std::getline(in, argument, '\0');)
    {
        arguments.push_back(argument);
    }
    EXPECT_EQ(arguments, ExpectedHelperCommand());
}

TEST_F(HelperToolLinuxTest, AsAUserTheHelperIsStartedThroughTheElevationPrompt)
{
    auto settings = Settings();
    settings.elevation = {Elevation(true)};
    EXPECT_TRUE(HelperToolLinux(settings).MakeAvailable(kLabel));
    // The agreeing script records what it was asked to run and then executes it, so the record
    // equals the helper command and the helper then answers.
    EXPECT_EQ(ReadLines(ElevationRecord()), ExpectedHelperCommand());
    EXPECT_GT(ServerPid(), 0);
}

TEST_F(HelperToolLinuxTest, RefusedPromptOrMissingProgramIsAFailure)
{
    const std::string refusing = Elevation(false);
    // Each case must fail and leave no endpoint: a prompt exiting 126, an elevation program that
    // does not exist, and, with no elevation, a helper program that does not exist.
    const struct
    {
        const char* what;
        std::vector<std::string> elevation;
        std::string helper;
    } cases[] = {
        {"prompt refused", {refusing}, InstallerStandin::HelperProgram()},
        {"no elevation program",
         {(mWork.Path() / "no-pkexec").string()},
         InstallerStandin::HelperProgram()},
        {"no helper program", {}, (mWork.Path() / "UpdaterHelper").string()},
    };
    for (const auto& c : cases)
    {
        auto settings = Settings();
        settings.elevation = c.elevation;
        settings.helperProgram = c.helper;
        EXPECT_FALSE(HelperToolLinux(settings).MakeAvailable(kLabel)) << c.what;
        EXPECT_FALSE(fs::exists(mEndpoints.Path() / kLabel)) << c.what;
    }
    // Only the refusing prompt ran a script, so the record shows that it was still asked to start
    // the expected helper.
    EXPECT_EQ(ReadLines(ElevationRecord()), ExpectedHelperCommand());
}

TEST(HelperToolDefaults, HelperBesideTheExecutableAndPkexecForUsers)
{
    const auto settings = HelperToolLinux::DefaultSettings();
    // The default helper is looked for beside the running test executable, found through
    // /proc/self/exe.
    EXPECT_EQ(settings.helperProgram,
              (fs::read_symlink("/proc/self/exe").parent_path() / "UpdaterHelper").string());
    EXPECT_EQ(settings.installerProgram, "/usr/sbin/installer");
    EXPECT_TRUE(settings.endpointDirectory.empty());
    // Running as root needs no elevation; any other user gets pkexec.
    if (geteuid() == 0)
    {
        EXPECT_TRUE(settings.elevation.empty());
    }
    else
    {
        EXPECT_EQ(settings.elevation, std::vector<std::string>{"/usr/bin/pkexec"});
    }
}

class NeverAvailable : public Kestrova::Platform::IHelperTool
{
public:
    bool MakeAvailable(const std::string&) override { return false; }
};

TEST(HelperToolSelection, PlatformToolUnlessReplaced)
{
    auto* selection = CSingleton<HelperTool>::getInstance();
    EXPECT_NE(dynamic_cast<HelperToolLinux*>(selection->Get().get()), nullptr);
    auto replacement = std::make_shared<NeverAvailable>();
    selection->Set(replacement);
    EXPECT_EQ(selection->Get(), replacement);
    // Setting nullptr drops the replacement, and Get falls back to the platform tool.
    selection->Set(nullptr);
    EXPECT_NE(dynamic_cast<HelperToolLinux*>(selection->Get().get()), nullptr);
}

TEST(ServiceEndpoint, DirectoryRules)
{
    // The override variable is unset so the XDG rules below can be observed.
    ScopedVariable noOverride("KESTROVA_ENDPOINT_DIR", nullptr);
    TempDir runtime;
    ServiceEndpoint endpoint;
    {
        ScopedVariable xdg("XDG_RUNTIME_DIR", runtime.Path().string().c_str());
        // The system directory ignores XDG_RUNTIME_DIR; the per-user one follows it while it names
        // an existing directory.
        EXPECT_EQ(endpoint.Directory(true), "/run");
        EXPECT_EQ(endpoint.Directory(false), runtime.Path().string());
    }
    {
        ScopedVariable xdg("XDG_RUNTIME_DIR", (runtime.Path() / "missing").string().c_str());
        // A runtime directory that does not exist falls back to /tmp.
        EXPECT_EQ(endpoint.Directory(false), "/tmp");
    }
    {
        ScopedVariable xdg("XDG_RUNTIME_DIR", nullptr);
        // Address joins the directory and the label with a slash.
        EXPECT_EQ(endpoint.Address("com.Kestrova.UpdaterHelper", false),
                  "/tmp/com.Kestrova.UpdaterHelper");
    }
    {
        ScopedVariable configured("KESTROVA_ENDPOINT_DIR", "/srv/endpoints");
        // KESTROVA_ENDPOINT_DIR takes precedence over the defaults, and SetDirectory takes
        // precedence over the variable. Setting an empty directory removes that override again.
        EXPECT_EQ(endpoint.Directory(true), "/srv/endpoints");
        endpoint.SetDirectory("/private");
        EXPECT_EQ(endpoint.Address("com.Kestrova.UpdaterHelper", true),
                  "/private/com.Kestrova.UpdaterHelper");
        endpoint.SetDirectory("");
        EXPECT_EQ(endpoint.Directory(false), "/srv/endpoints");
    }
}

} // namespace
