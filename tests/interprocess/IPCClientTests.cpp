#include "basictools/CSingleton.h"
#include "interprocess/src/IPCClient.h"
#include "interprocess/src/IPCCommon.h"
#include "interprocess/src/linux/IPCDictionary.h"
#include "interprocess/src/linux/UnixSocket.h"
#include "interprocess/src/linux/WakeEvent.h"
#include "platform/ServiceEndpoint.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/InstallerStandin.h"
#include "tests/support/OtherUserProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <thread>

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

const IPCErrorCode kConnectionFailed(IPCErrorCodeEnum::kConnectionFailed);

// A service of the test's own making on the endpoint "com.Kestrova.<name>":
// it takes one connection and answers each request with the next responder.
class FakeService
{
public:
    using Responder = std::function<void(const UnixSocket&)>;

    // The listener is opened before the thread starts, so a client created after the constructor
    // finds the endpoint. If opening fails, this is reported, but the thread still starts and its
    // Accept depends on the closed listener.
    FakeService(const std::string& path, std::vector<Responder> responders)
        : mResponders(std::move(responders))
    {
        std::string error;
        mListener = UnixSocket::Listen(path, error);
        EXPECT_TRUE(mListener.IsOpen()) << error;
        mThread = std::thread([this] { Serve(); });
    }
    ~FakeService()
    {
        // Signalling mStop wakes an Accept or ReadFrame that is waiting on its descriptor, so join
        // returns even if the client never connected or never sent anything.
        mStop.Signal();
        mThread.join();
    }

    // Only read after the requests were answered, which orders the accesses.
    const std::vector<IPCDictionary>& Requests() const { return mRequests; }

    static Responder ReplyWith(IPCDictionary reply)
    {
        // Writes one complete frame of kind reply that holds the dictionary.
        return [reply](const UnixSocket& socket) { socket.WriteFrame(FrameKind::reply, reply); };
    }
    static Responder ReplyBytes(std::string bytes)
    {
        // Writes the bytes with no framing, so a test can send a reply that does not parse.
        return [bytes](const UnixSocket& socket) { socket.WriteAll(bytes); };
    }

private:
    void Serve()
    {
        // Waits for exactly one client, or for mStop. A later connection is never accepted.
        UnixSocket socket = mListener.Accept(mStop.Fd());
        for (const auto& responder : mResponders)
        {
            FrameKind kind = FrameKind::message;
            IPCDictionary request;
            // Any read that is not ok (the peer closed, a bad frame, or mStop) ends the service.
            // The remaining responders are then never used.
            if (socket.ReadFrame(kind, request, mStop.Fd()) != FrameStatus::ok)
            {
                return;
            }
            mRequests.push_back(request);
            responder(socket);
        }
        FrameKind kind = FrameKind::message;
        IPCDictionary ignored;
        // Keeps the connection open until the client closes it or the destructor signals.
        // Returning right away would destroy the socket, and the client could see the connection
        // close.
        socket.ReadFrame(kind, ignored, mStop.Fd());
    }

    std::vector<Responder> mResponders;
    UnixSocket mListener;
    Kestrova::IPC::WakeEvent mStop;
    std::vector<IPCDictionary> mRequests;
    // The thread is joined in the destructor body, before the members it uses are destroyed.
    std::thread mThread;
};

class IPCClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every endpoint path the client or helper resolves now falls inside this test's own
        // temporary directory.
        CSingleton<ServiceEndpoint>::getInstance()->SetDirectory(mEndpoints.Path().string());
        InstallerStandin::MakePackage(mWork.Path() / "Product.pkg", "product.txt", "v2");
        // This is the command the helper is asked to run. Each run is recorded in the installer
        // log, which the tests count.
        mRunCommand = "run /usr/sbin/installer -verboseR -target / -pkg " +
                      (mWork.Path() / "Product.pkg").string();
    }
    // Clears the setting so later code does not keep resolving endpoints inside a removed
    // directory.
    void TearDown() override { CSingleton<ServiceEndpoint>::getInstance()->SetDirectory(""); }

    std::unique_ptr<HelperProcess> StartHelper(const std::string& installer)
    {
        HelperProcess::Options options;
        options.program = InstallerStandin::HelperProgram();
        options.installerProgram = installer;
        options.endpointDirectory = mEndpoints.Path().string();
        // Only the test's own uid may talk to the helper.
        options.allowedUids = {getuid()};
        options.environment = {
            {HelperProcess::kInstallerLogVariable, InstallerLog().string()},
            {HelperProcess::kInstallRootVariable, (mWork.Path() / "root").string()}};
        auto helper = std::make_unique<HelperProcess>(options);
        // EXPECT is used because gtest's ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(helper->Start());
        return helper;
    }
    std::unique_ptr<HelperProcess> StartHelper() { return StartHelper(InstallerStandin::Path()); }

    // A helper whose installer never ends by itself; the test ends it.
    std::unique_ptr<HelperProcess> StartBlockedHelper()
    {
        const auto script = mWork.Path() / "blocking-installer";
        // exec makes the sleeping process the installer itself, so the pid the helper logs is the
        // one EndInstaller kills.
        InstallerStandin::WriteScript(script, "#!/bin/sh\nexec sleep 100000\n");
        return StartHelper(script.string());
    }

    static void EndInstaller(const HelperProcess& helper)
    {
        // An ASSERT failure here returns only from this helper function, so the calling test goes
        // on and reports its own checks.
        ASSERT_TRUE(helper.WaitForLog("started installer, pid "));
        kill(helper.LastInstallerPid(), SIGKILL);
    }

    boost::filesystem::path InstallerLog() const { return mWork.Path() / "installer.log"; }
    std::string FakePath(const std::string& name) const
    {
        // This builds the endpoint path the client resolves for the service name used with it,
        // such as "Fake", inside the temporary directory.
        return (mEndpoints.Path() / (std::string(Kestrova::IPC::kMacDomainName) + name)).string();
    }

    TempDir mEndpoints;
    TempDir mWork;
    std::string mRunCommand;
};

TEST_F(IPCClientTest, ReceiveReplyWithoutARequestLeavesTheStringAlone)
{
    IPCClient client("tester", "UpdaterHelper", 0, true, true);
    std::string reply = "untouched";
    // No reply is pending without an earlier AsyncSendWithReply, so the call reports
    // kNoMessageSent and does not write to reply.
    EXPECT_EQ(client.ReceiveReply(reply), IPCErrorCodeEnum::kNoMessageSent);
    EXPECT_EQ(reply, "untouched");
}

TEST_F(IPCClientTest, NothingIsSentBeforeAConnectionWasEverMade)
{
    auto helper = StartHelper();
    // The last constructor argument is false, and each call below passes false for its reconnect
    // flag, so nothing ever opens a connection even though the helper is running.
    IPCClient client("tester", "UpdaterHelper", 0, true, false);
    EXPECT_EQ(client.Send(mRunCommand, false), kConnectionFailed);
    EXPECT_EQ(client.AsyncSendWithReply(mRunCommand, false), kConnectionFailed);
    std::string reply = "untouched";
    EXPECT_EQ(client.ReceiveReply(reply), IPCErrorCodeEnum::kNoMessageSent);
    // The empty log proves the helper ran nothing.
    EXPECT_TRUE(InstallerStandin::ReadLog(InstallerLog()).empty());
}

TEST_F(IPCClientTest, OnlyOneReplyMayBeAwaited)
{
    auto helper = StartHelper();
    IPCClient client("tester", "UpdaterHelper", 0, true, true);
    ASSERT_EQ(client.AsyncSendWithReply(mRunCommand, true), IPCErrorCode::ok);
    // While one reply is outstanding, a second async request and a one-way Send are both refused.
    EXPECT_EQ(client.AsyncSendWithReply(mRunCommand, true), IPCErrorCodeEnum::kOperationInProgress);
    EXPECT_EQ(client.Send(mRunCommand, true), IPCErrorCodeEnum::kOperationInProgress);

    std::string reply;
    EXPECT_EQ(client.ReceiveReply(reply), IPCErrorCode::ok);
    EXPECT_EQ(reply, "ok");
    // One logged run shows that the refused requests never reached the helper.
    EXPECT_EQ(InstallerStandin::ReadLog(InstallerLog()).size(), 1u);
    // Once collected, the next request goes through.
    EXPECT_EQ(client.SyncSendWithReply(mRunCommand, reply, true), IPCErrorCode::ok);
    EXPECT_EQ(InstallerStandin::ReadLog(InstallerLog()).size(), 2u);
}

TEST_F(IPCClientTest, MissingServiceFailsAndOnlyAReconnectReachesItLater)
{
    IPCClient client("tester", "UpdaterHelper", 0, true, true);
    std::string reply = "stale";
    EXPECT_EQ(client.SyncSendWithReply(mRunCommand, reply, true), kConnectionFailed);
    // A failed connect clears the reply, unlike the timeout case below, which leaves it untouched.
    EXPECT_EQ(reply, "");

    auto helper = StartHelper();
    // The failed connection stays failed...
    EXPECT_EQ(client.SyncSendWithReply(mRunCommand, reply, false), kConnectionFailed);
    // ...and a new one is made when asked for.
    EXPECT_EQ(client.SyncSendWithReply(mRunCommand, reply, true), IPCErrorCode::ok);
    EXPECT_EQ(reply, "ok");
    // The successful call already made the new connection, so there is nothing left to reconnect.
    EXPECT_FALSE(client.ReconnectIfNeeded().second);
    EXPECT_EQ(InstallerStandin::ReadLog(InstallerLog()).size(), 1u);
}

TEST_F(IPCClientTest, RequestCarriesSourceAndMessageAndOnlyDataRepliesGiveText)
{
    IPCDictionary asData;
    asData.SetData(Kestrova::IPC::kPropertyMessage, "ok");
    IPCDictionary asString;
    asString.SetString(Kestrova::IPC::kPropertyMessage, "ok");
    FakeService service(FakePath("Fake"),
                        {FakeService::ReplyWith(asData), FakeService::ReplyWith(asString),
                         FakeService::ReplyWith(IPCDictionary())});

    IPCClient client("tester", "Fake", 0, false, true);
    // The message holds a newline and an embedded zero byte, and it is 14 bytes by explicit
    // length, to show that it travels as raw data.
    const std::string message("line\nwith\0zero", 14);
    std::string reply;
    EXPECT_EQ(client.SyncSendWithReply(message, reply, true), IPCErrorCode::ok);
    EXPECT_EQ(reply, "ok");
    reply = "stale";
    EXPECT_EQ(client.SyncSendWithReply(message, reply, true), IPCErrorCode::ok);
    // A message stored as a string, not as data, gives an empty reply even though the call
    // succeeds. The empty dictionary in the third reply gives the same result.
    EXPECT_EQ(reply, "");
    reply = "stale";
    EXPECT_EQ(client.SyncSendWithReply(message, reply, true), IPCErrorCode::ok);
    EXPECT_EQ(reply, "");

    ASSERT_EQ(service.Requests().size(), 3u);
    for (const auto& request : service.Requests())
    {
        // Each request holds exactly two entries: the source as a string and the message as data.
        EXPECT_EQ(request.Size(), 2u);
        EXPECT_EQ(request.GetString(Kestrova::IPC::kPropertySource), "tester");
        EXPECT_EQ(request.GetData(Kestrova::IPC::kPropertyMessage), message);
    }
}

TEST_F(IPCClientTest, MalformedReplyIsAnUnknownErrorAndDropsTheConnection)
{
    FakeService service(FakePath("Fake"),
                        {FakeService::ReplyBytes(std::string("\0\0\0\5junk!", 9))});
    IPCClient client("tester", "Fake", 0, false, true);
    std::string reply;
    EXPECT_EQ(client.SyncSendWithReply("hello", reply, true), IPCErrorCodeEnum::kUnknownError);
    // true shows that the client dropped the connection after the bad reply.
    EXPECT_TRUE(client.ReconnectIfNeeded().second);
}

TEST_F(IPCClientTest, MessageTooLargeForAFrameFailsAloneAndTheConnectionStays)
{
    auto helper = StartHelper();
    IPCClient client("tester", "UpdaterHelper", 0, true, true);
    std::string reply;
    // 2 MiB is larger than a frame may be. The send fails before anything is written, so the
    // connection is kept, and the next call succeeds without reconnecting.
    EXPECT_EQ(client.SyncSendWithReply(std::string(2 * 1024 * 1024, 'x'), reply, true),
              IPCErrorCodeEnum::kUnknownError);
    EXPECT_FALSE(client.ReconnectIfNeeded().second);
    EXPECT_EQ(client.SyncSendWithReply(mRunCommand, reply, false), IPCErrorCode::ok);
    EXPECT_EQ(reply, "ok");
}

TEST_F(IPCClientTest, OneWayMessageGetsNoReplyInTheWayOfTheNextRequest)
{
    auto helper = StartHelper();
    IPCClient client("tester", "UpdaterHelper", 0, true, true);
    // A one-way Send whose package does not exist. The test checks that no answer to it is left
    // queued ahead of the next reply.
    EXPECT_EQ(client.Send("run /usr/sbin/installer -pkg /nonexistent", true), IPCErrorCode::ok);
    std::string reply;
    EXPECT_EQ(client.SyncSendWithReply(mRunCommand, reply, true), IPCErrorCode::ok);
    EXPECT_EQ(reply, "ok");
    // Two runs are logged: the one-way request and the request with a reply.
    EXPECT_EQ(InstallerStandin::ReadLog(InstallerLog()).size(), 2u);
}

TEST_F(IPCClientTest, HelperKilledWhileAReplyIsAwaitedThenRestarted)
{
    auto helper = StartBlockedHelper();
    IPCClient client("tester", "UpdaterHelper", 0, true, true);
    ASSERT_EQ(client.AsyncSendWithReply(mRunCommand, true), IPCErrorCode::ok);
    ASSERT_TRUE(helper->WaitForLog("started installer, pid "));
    helper->Kill();
    EndInstaller(*helper);

    std::string reply = "stale";
    EXPECT_EQ(client.ReceiveReply(reply), kConnectionFailed);
    // An interrupted connection stays; the next message reaches the new helper.
    EXPECT_FALSE(client.ReconnectIfNeeded().second);
    auto restarted = StartHelper();
    EXPECT_EQ(client.SyncSendWithReply(mRunCommand, reply, true), IPCErrorCode::ok);
    EXPECT_EQ(reply, "ok");
}

TEST_F(IPCClientTest, HelperThatNeverAnswersRunsIntoTheTimeout)
{
    auto helper = StartBlockedHelper();
    // 200 sets the time limit that the blocked helper's missing reply runs into.
    IPCClient client("tester", "UpdaterHelper", 200, true, true);
    std::string reply = "untouched";
    EXPECT_EQ(client.SyncSendWithReply(mRunCommand, reply, true), kConnectionFailed);
    // On a timeout the reply is left untouched, which differs from the connect failure above,
    // where it is cleared.
    EXPECT_EQ(reply, "untouched");
    // The cancelled connection is gone; the next call makes a new one.
    EXPECT_TRUE(client.ReconnectIfNeeded().second);
    // This kills the sleeping installer so it does not outlive the test.
    EndInstaller(*helper);
}

TEST_F(IPCClientTest, ClientDestroyedWhileAReplyIsAwaited)
{
    auto helper = StartBlockedHelper();
    {
        IPCClient client("tester", "UpdaterHelper", 0, true, true);
        ASSERT_EQ(client.AsyncSendWithReply(mRunCommand, true), IPCErrorCode::ok);
        ASSERT_TRUE(helper->WaitForLog("started installer, pid "));
    }
    EndInstaller(*helper);
    // The helper logs an outcome after its installer ends, which shows it kept going after the
    // waiting client was destroyed.
    EXPECT_TRUE(helper->WaitForLog("outcome for "));
}

TEST_F(IPCClientTest, ServiceRunByAnotherUserIsNotTrusted)
{
    if (!OtherUserProcess::CanSwitchUser())
    {
        GTEST_SKIP() << "needs root to run a service as another user";
    }
    // The directory is made writable for everyone so the process running as another user can bind
    // its socket inside it.
    boost::filesystem::permissions(mEndpoints.Path(), boost::filesystem::all_all);
    const std::string path = FakePath("Fake");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zero-initialised and at most size minus one bytes are copied, so sun_path
    // stays terminated.
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    IPCDictionary okReply;
    okReply.SetData(Kestrova::IPC::kPropertyMessage, "ok");
    const std::string payload = "\x03" + okReply.Encode();
    // The length is written as three zero bytes and one size byte, which forms the same 4-byte
    // big-endian prefix as long as the payload stays under 256 bytes.
    const std::string frame = std::string(3, '\0') + static_cast<char>(payload.size()) + payload;
    int ready[2];
    // The child writes one byte to this pipe once it is listening, so the client does not connect
    // before the socket exists.
    ASSERT_EQ(pipe(ready), 0);

    OtherUserProcess impostor(
        [&]
        {
            const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
            if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
                listen(listener, 4) != 0 || write(ready[1], "r", 1) != 1)
            {
                return 1;
            }
            for (;;)
            {
                const int peer = accept(listener, nullptr, nullptr);
                char buffer[512];
                // Any request is answered with the same hand-built frame carrying "ok", whatever
                // the request holds.
                if (read(peer, buffer, sizeof(buffer)) > 0)
                {
                    [[maybe_unused]] const ssize_t sent = write(peer, frame.data(), frame.size());
                }
                close(peer);
            }
        });
    // Closing the parent's write end makes the read below return 0 instead of blocking if the
    // child exits without signalling.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the impostor did not start";
    close(ready[0]);

    IPCClient client("tester", "Fake", 0, false, true);
    std::string reply;
    // The peer answers, but it runs as another user, so the client reports a failed connection and
    // clears the reply.
    EXPECT_EQ(client.SyncSendWithReply("hello", reply, true), kConnectionFailed);
    EXPECT_EQ(reply, "");
}

} // namespace
