#include "basictools/CSingleton.h"
#include "interprocess/src/IPCClient.h"
#include "interprocess/src/IPCCommon.h"
#include "interprocess/src/linux/IPCDictionary.h"
#include "interprocess/src/linux/UnixSocket.h"
#include "platform/ServiceEndpoint.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/InstallerStandin.h"
#include "tests/support/OtherUserProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <memory>

namespace
{

using Kestrova::IPC::FrameKind;
using Kestrova::IPC::FrameStatus;
using Kestrova::IPC::IPCClient;
using Kestrova::IPC::IPCDictionary;
using Kestrova::IPC::IPCErrorCode;
using Kestrova::IPC::IPCErrorCodeEnum;
using Kestrova::IPC::UnixSocket;
using Kestrova::Platform::ServiceEndpoint;
using Kestrova::Test::HelperProcess;
using Kestrova::Test::InstallerStandin;
using Kestrova::Test::OtherUserProcess;
using Kestrova::Test::TempDir;
namespace fs = boost::filesystem;

// Prefix of the only command the helper accepts; tests append a package path after the trailing
// space.
const char* const kInstallerCommand = "/usr/sbin/installer -verboseR -target / -pkg ";

// Returns the whole file as one string, or an empty string when the file cannot be opened.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class UpdaterHelperTest : public ::testing::Test
{
protected:
    // Every IPCClient and helper in a test must agree on this directory, so it is set before any
    // helper starts.
    void SetUp() override
    {
        CSingleton<ServiceEndpoint>::getInstance()->SetDirectory(mEndpoints.Path().string());
    }
    // Clearing the override returns the singleton to its default directory rules for later tests.
    void TearDown() override { CSingleton<ServiceEndpoint>::getInstance()->SetDirectory(""); }

    HelperProcess::Options Options(std::vector<uid_t> allowed = {getuid()}) const
    {
        HelperProcess::Options options;
        options.program = InstallerStandin::HelperProgram();
        options.installerProgram = InstallerStandin::Path();
        options.endpointDirectory = mEndpoints.Path().string();
        options.allowedUids = std::move(allowed);
        options.environment = {{HelperProcess::kInstallerLogVariable, InstallerLog().string()},
                               {HelperProcess::kInstallRootVariable, InstallRoot().string()}};
        return options;
    }

    // EXPECT rather than ASSERT, so a failed start is recorded but the caller still receives the
    // helper and later checks fail on their own.
    std::unique_ptr<HelperProcess> StartHelper()
    {
        auto helper = std::make_unique<HelperProcess>(Options());
        EXPECT_TRUE(helper->Start());
        return helper;
    }

    // A nonzero IPCErrorCode converts to true, so a transport failure comes back as text prefixed
    // with transport error: and compares against expected replies like any other string.
    std::string Ask(const std::string& message)
    {
        IPCClient client("updater", "UpdaterHelper", 0, true, true);
        std::string reply;
        const IPCErrorCode code = client.SyncSendWithReply(message, reply, true);
        return code ? "transport error: " + code.GetErrorMessage() : reply;
    }

    // Bypasses IPCClient so a test can write arbitrary bytes; a failed connect is reported, but
    // the unopened socket is still returned.
    UnixSocket RawConnection() const
    {
        std::string error;
        UnixSocket socket = UnixSocket::Connect(EndpointPath().string(), error);
        EXPECT_TRUE(socket.IsOpen()) << error;
        return socket;
    }

    // Reads one frame; anything but an ok frame of reply kind yields <no reply>, and a reply
    // without message data yields <no message>.
    static std::string ReadReply(const UnixSocket& socket)
    {
        FrameKind kind = FrameKind::message;
        IPCDictionary reply;
        if (socket.ReadFrame(kind, reply) != FrameStatus::ok || kind != FrameKind::reply)
        {
            return "<no reply>";
        }
        return reply.GetData(Kestrova::IPC::kPropertyMessage).value_or("<no message>");
    }

    fs::path EndpointPath() const { return mEndpoints.Path() / "com.Kestrova.UpdaterHelper"; }
    fs::path InstallerLog() const { return mWork.Path() / "installer.log"; }
    fs::path InstallRoot() const { return mWork.Path() / "root"; }

    TempDir mEndpoints;
    TempDir mWork;
};

TEST_F(UpdaterHelperTest, PackagePathWithSpacesReachesTheInstallerUnchanged)
{
    auto helper = StartHelper();
    // The double space and trailing space in the file name check that the path travels as one
    // argument without being split or trimmed.
    const fs::path package = InstallerStandin::MakePackage(mWork.Path() / "My Product  2 .pkg",
                                                           "product.txt", "version 2");

    EXPECT_EQ(Ask("run " + std::string(kInstallerCommand) + package.string()), "ok");

    const auto runs = InstallerStandin::ReadLog(InstallerLog());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0],
              (std::vector<std::string>{"-verboseR", "-target", "/", "-pkg", package.string()}));
    EXPECT_EQ(ReadFile(InstallRoot() / "product.txt"), "version 2");
    // The helper logs both the request and its outcome with the caller's pid and uid as seen from
    // the socket.
    EXPECT_TRUE(helper->WaitForLog("outcome for pid " + std::to_string(getpid()) + " uid " +
                                   std::to_string(getuid()) + ": ok"));
    EXPECT_NE(helper->Log().find("request from pid " + std::to_string(getpid()) + " uid " +
                                 std::to_string(getuid()) + " (updater): run " + kInstallerCommand +
                                 package.string() + "\n"),
              std::string::npos)
        << helper->Log();
}

TEST_F(UpdaterHelperTest, FailingInstallerGivesItsExitStatus)
{
    auto helper = StartHelper();
    EXPECT_EQ(Ask("run " + std::string(kInstallerCommand) + "/nonexistent.pkg"),
              "installer failed with exit status 1");
    EXPECT_EQ(InstallerStandin::ReadLog(InstallerLog()).size(), 1u);
}

TEST_F(UpdaterHelperTest, NothingButTheInstallerIsRun)
{
    auto helper = StartHelper();
    const fs::path mark = mWork.Path() / "mark";
    const fs::path package = InstallerStandin::MakePackage(mWork.Path() / "P.pkg", "f", "x");
    const struct
    {
        std::string message;
        std::string reply;
    } cases[] = {
        {"run /bin/touch " + mark.string(), "refused: only /usr/sbin/installer may be run"},
        {"run /usr/sbin/installer;/bin/touch " + mark.string(),
         "refused: only /usr/sbin/installer may be run"},
        {"run sh -c /bin/touch " + mark.string(), "refused: only /usr/sbin/installer may be run"},
        {"run " + InstallerStandin::Path() + " -pkg " + package.string(),
         "refused: only /usr/sbin/installer may be run"},
        {"run /usr/sbin/installerx -pkg " + package.string(),
         "refused: only /usr/sbin/installer may be run"},
        {"run ", "refused: only /usr/sbin/installer may be run"},
        {std::string(kInstallerCommand) + package.string(), "unknown request"},
        {"RUN " + std::string(kInstallerCommand) + package.string(), "unknown request"},
        {"", "unknown request"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Ask(c.message), c.reply) << c.message;
    }
    // The absent mark file and the empty installer log together show that no case ran a program.
    EXPECT_FALSE(fs::exists(mark));
    EXPECT_TRUE(InstallerStandin::ReadLog(InstallerLog()).empty());
}

TEST_F(UpdaterHelperTest, PeerOfAUserNotAllowedGetsNothingRun)
{
    const fs::path package = InstallerStandin::MakePackage(mWork.Path() / "P.pkg", "f", "x");
    IPCDictionary request;
    request.SetString(Kestrova::IPC::kPropertySource, "updater");
    request.SetData(Kestrova::IPC::kPropertyMessage,
                    "run " + std::string(kInstallerCommand) + package.string());

    // Without the right to switch users, the test makes itself the stranger by allowing only a
    // different uid.
    if (!OtherUserProcess::CanSwitchUser())
    {
        // Not root: start the helper for somebody else, so we are the stranger.
        auto helper = std::make_unique<HelperProcess>(Options({getuid() + 1}));
        ASSERT_TRUE(helper->Start());
        // A refused peer is disconnected, which IPCClient reports as a connection failure.
        EXPECT_EQ(Ask(request.GetData(Kestrova::IPC::kPropertyMessage).value()),
                  "transport error: Connection to server process failed. ");
        EXPECT_TRUE(helper->WaitForLog("refused peer pid " + std::to_string(getpid()) + " uid " +
                                       std::to_string(getuid()) + ": user not allowed"));
        EXPECT_TRUE(InstallerStandin::ReadLog(InstallerLog()).empty());
        return;
    }

    auto helper = StartHelper();
    // Built before the fork: the child only makes system calls.
    const std::string payload = "\x02" + request.Encode();
    // Two zero bytes plus the payload size as high and low byte form a four-byte big-endian
    // length, followed by the payload of one leading byte and the encoded dictionary.
    const std::string frame = std::string(2, '\0') + static_cast<char>(payload.size() >> 8) +
                              static_cast<char>(payload.size() & 0xFF) + payload;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most sizeof(sun_path) - 1 bytes are copied, and the zero-initialised address keeps the
    // path terminated.
    EndpointPath().string().copy(address.sun_path, sizeof(address.sun_path) - 1);

    // The lambda runs in the child as another user. It returns 2 if it cannot connect, and 0 if
    // the helper closes the connection during the send or before answering. It returns 1 if any
    // reply byte arrives.
    OtherUserProcess stranger(
        [&]
        {
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
            {
                return 2;
            }
            if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) < 0)
            {
                return 0; // already closed on us
            }
            char byte = 0;
            return read(fd, &byte, 1) <= 0 ? 0 : 1; // closed without an answer
        });
    const pid_t strangerPid = stranger.Pid();
    // Zero means the helper dropped the stranger without replying.
    EXPECT_EQ(stranger.Wait(), 0);
    EXPECT_TRUE(helper->WaitForLog("refused peer pid " + std::to_string(strangerPid) + " uid " +
                                   std::to_string(OtherUserProcess::kNobody) +
                                   ": user not allowed"));
    EXPECT_TRUE(InstallerStandin::ReadLog(InstallerLog()).empty());
    // The allowed user is still served.
    EXPECT_EQ(Ask(request.GetData(Kestrova::IPC::kPropertyMessage).value()), "ok");
}

TEST_F(UpdaterHelperTest, MisbehavingClientsDoNotStopTheHelper)
{
    auto helper = StartHelper();
    const fs::path package = InstallerStandin::MakePackage(mWork.Path() / "P.pkg", "f", "x");
    const std::string command = "run " + std::string(kInstallerCommand) + package.string();

    // One that stalls halfway through a length, for the whole test.
    UnixSocket stalled = RawConnection();
    // Two bytes of a four-byte length leave the helper waiting on this connection for the whole
    // test, so the later requests show it keeps serving others meanwhile.
    ASSERT_EQ(stalled.WriteAll(std::string(2, '\0')), FrameStatus::ok);
    // One that vanishes at once, and one that vanishes mid-frame.
    RawConnection().Close();
    {
        UnixSocket truncated = RawConnection();
        // Announces 0x64, that is 100, bytes of payload but sends only the five bytes of short
        // before the socket closes at the end of the block.
        ASSERT_EQ(truncated.WriteAll(std::string("\0\0\0\x64short", 9)), FrameStatus::ok);
    }
    // A length over the limit: an error reply, then the connection closes.
    {
        UnixSocket oversized = RawConnection();
        // A length of 0xFFFFFFFF exceeds the helper's limit; it replies once and then closes, so
        // the next one-byte read finds the connection closed.
        ASSERT_EQ(oversized.WriteAll("\xFF\xFF\xFF\xFF"), FrameStatus::ok);
        EXPECT_EQ(ReadReply(oversized), "malformed request: frame too large");
        std::string rest;
        EXPECT_EQ(oversized.ReadExactly(1, rest), FrameStatus::closed);
    }
    // Garbage, a string message and a reply frame: error replies, and the
    // same connection is served afterwards.
    {
        UnixSocket garbage = RawConnection();
        // Length 5 matches the five bytes of junk!, so the frame is complete but its payload does
        // not decode.
        ASSERT_EQ(garbage.WriteAll(std::string("\0\0\0\x05junk!", 9)), FrameStatus::ok);
        EXPECT_EQ(ReadReply(garbage), "malformed request");

        IPCDictionary asString;
        // A message set as a string rather than as data is refused, as is a frame of reply kind,
        // yet the connection stays open for the next frame.
        asString.SetString(Kestrova::IPC::kPropertyMessage, command);
        ASSERT_EQ(garbage.WriteFrame(FrameKind::request, asString), FrameStatus::ok);
        EXPECT_EQ(ReadReply(garbage), "malformed request");
        ASSERT_EQ(garbage.WriteFrame(FrameKind::reply, asString), FrameStatus::ok);
        EXPECT_EQ(ReadReply(garbage), "malformed request");

        IPCDictionary proper;
        proper.SetData(Kestrova::IPC::kPropertyMessage, command);
        ASSERT_EQ(garbage.WriteFrame(FrameKind::request, proper), FrameStatus::ok);
        EXPECT_EQ(ReadReply(garbage), "ok");
    }
    EXPECT_EQ(Ask(command), "ok");
    // Two runs: the proper request on the garbage connection and this Ask.
    EXPECT_EQ(InstallerStandin::ReadLog(InstallerLog()).size(), 2u);
    // A zero status from Stop shows the helper survived every misbehaving client.
    EXPECT_EQ(helper->Stop(), 0);
}

TEST_F(UpdaterHelperTest, StopRemovesTheEndpointAndACrashLeavesOneThatIsReplaced)
{
    auto helper = StartHelper();
    EXPECT_TRUE(fs::exists(EndpointPath()));
    EXPECT_EQ(helper->Stop(), 0);
    EXPECT_FALSE(fs::exists(EndpointPath()));

    auto crashed = StartHelper();
    // A killed helper leaves its socket file behind; the next helper must replace that stale
    // endpoint and serve requests.
    crashed->Kill();
    EXPECT_TRUE(fs::exists(EndpointPath()));
    auto restarted = StartHelper();
    EXPECT_EQ(Ask("run " + std::string(kInstallerCommand) + "/nonexistent.pkg"),
              "installer failed with exit status 1");
}

TEST_F(UpdaterHelperTest, EndpointTakenByAFileOrAnotherHelperIsLeftAlone)
{
    {
        // A regular file at the endpoint path must make the helper refuse to start and leave the
        // file's content untouched.
        std::ofstream(EndpointPath().string()) << "user data";
        HelperProcess blocked(Options());
        EXPECT_FALSE(blocked.Start());
        EXPECT_NE(blocked.Log().find("exists and is not a socket"), std::string::npos)
            << blocked.Log();
        EXPECT_EQ(ReadFile(EndpointPath()), "user data");
        fs::remove(EndpointPath());
    }
    auto first = StartHelper();
    HelperProcess second(Options());
    // The endpoint is live, so the second helper refuses to start and the first keeps serving.
    EXPECT_FALSE(second.Start());
    EXPECT_NE(second.Log().find("another helper already serves"), std::string::npos)
        << second.Log();
    EXPECT_EQ(Ask("run " + std::string(kInstallerCommand) + "/nonexistent.pkg"),
              "installer failed with exit status 1");
}

TEST_F(UpdaterHelperTest, HelperRefusesToStartWithoutAnUsableInstaller)
{
    // Empty, relative and nonexistent installer paths each make the helper exit with its usage
    // text before any endpoint is created.
    for (const std::string installer : {"", "relative/installer", "/nonexistent/installer"})
    {
        HelperProcess::Options options = Options();
        options.installerProgram = installer;
        HelperProcess helper(options);
        EXPECT_FALSE(helper.Start()) << installer;
        EXPECT_NE(helper.Log().find("usage: UpdaterHelper"), std::string::npos) << installer;
        EXPECT_FALSE(fs::exists(EndpointPath())) << installer;
    }
}

} // namespace
