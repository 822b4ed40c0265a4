#include "basictools/CSingleton.h"
#include "interprocess/src/IPCCommon.h"
#include "interprocess/src/linux/IPCDictionary.h"
#include "interprocess/src/linux/UnixSocket.h"
#include "interprocess/src/linux/WakeEvent.h"
#include "platform/HelperTool.h"
#include "platform/ServiceEndpoint.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/InstallerStandin.h"
#include "tests/support/TempDir.h"
#include "updatemanager/src/resources/Installer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

namespace
{

using Kestrova::IPC::FrameKind;
using Kestrova::IPC::FrameStatus;
using Kestrova::IPC::IPCDictionary;
using Kestrova::IPC::UnixSocket;
using Kestrova::Platform::HelperTool;
using Kestrova::Platform::IHelperTool;
using Kestrova::Platform::ServiceEndpoint;
using Kestrova::Test::HelperProcess;
using Kestrova::Test::InstallerStandin;
using Kestrova::Test::TempDir;
using Kestrova::UpdateManager::Installer;
namespace fs = boost::filesystem;

// The package path is appended straight after "-pkg " with no quoting, so a path with spaces stays
// inside the same string; CommandLineIsSentUnchangedAfterRun expects the service to receive it
// exactly like that.
const char* const kInstallerCommand = "/usr/sbin/installer -verboseR -target / -pkg ";

// Stands in for the administrator's answer to the prompt.
class AnsweringHelperTool : public IHelperTool
{
public:
    // The answer is fixed for the object's lifetime; the fixture's Grant swaps in a new object
    // instead of changing this one.
    explicit AnsweringHelperTool(bool grant) : mGrant(grant) {}

    // Records every requested label, repeats included, and gives the same answer each time; the
    // lock keeps the record consistent with Labels() if the two run on different threads.
    bool MakeAvailable(const std::string& label) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mLabels.push_back(label);
        return mGrant;
    }
    // Returns a copy so a test's comparison happens outside the lock.
    std::vector<std::string> Labels()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLabels;
    }

private:
    const bool mGrant;
    std::mutex mMutex;
    std::vector<std::string> mLabels;
};

// A service at the helper's endpoint that records each request and then
// either answers it or hangs up without a word.
class ScriptedHelper
{
public:
    // Listening starts in the constructor, before the serving thread and before the test calls
    // into the installer, so the socket path already exists when the client connects.
    ScriptedHelper(const std::string& path, std::string answer) : mAnswer(std::move(answer))
    {
        std::string error;
        mListener = UnixSocket::Listen(path, error);
        EXPECT_TRUE(mListener.IsOpen()) << error;
        mThread = std::thread([this] { Serve(); });
    }
    // mStop's descriptor is passed to every blocking socket call in Serve, so signalling it before
    // join is what lets the serving loop end.
    ~ScriptedHelper()
    {
        mStop.Signal();
        mThread.join();
    }

    // Passing this as the answer makes Serve record the first request on a connection and then
    // drop it without replying, because mAnswer.empty() is checked before any reply is built.
    static constexpr const char* kHangUp = "";

    // Atomic because Serve increments it on its own thread while a test reads it.
    int Connections() const { return mConnections; }
    std::vector<std::string> Messages()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mMessages;
    }

private:
    void Serve()
    {
        for (;;)
        {
            // A closed socket, whether from the stop signal or a failed accept, ends the thread;
            // otherwise connections are served one at a time, in turn.
            UnixSocket socket = mListener.Accept(mStop.Fd());
            if (!socket.IsOpen())
            {
                return;
            }
            // Counted on accept, so a connection counts even if it never sends a frame.
            ++mConnections;
            FrameKind kind = FrameKind::message;
            IPCDictionary request;
            while (socket.ReadFrame(kind, request, mStop.Fd()) == FrameStatus::ok)
            {
                {
                    std::lock_guard<std::mutex> lock(mMutex);
                    mMessages.push_back(
                        request.GetData(Kestrova::IPC::kPropertyMessage).value_or("<none>"));
                }
                // Hang-up mode: the socket is destroyed at the end of this iteration with no reply
                // sent, and Serve goes back to Accept. A client that reconnects therefore adds one
                // connection and one message per attempt, which is how
                // ServiceThatDoesNotAnswerGetsFiveAttempts counts 5 and 5.
                if (mAnswer.empty())
                {
                    break;
                }
                IPCDictionary reply;
                reply.SetData(Kestrova::IPC::kPropertyMessage, mAnswer);
                // Every request on the connection gets the same answer, and the connection stays
                // open for further frames.
                socket.WriteFrame(FrameKind::reply, reply, mStop.Fd());
            }
        }
    }

    const std::string mAnswer;
    UnixSocket mListener;
    Kestrova::IPC::WakeEvent mStop;
    std::atomic<int> mConnections{0};
    std::mutex mMutex;
    std::vector<std::string> mMessages;
    std::thread mThread;
};

class ExecuteWithPriviledgesTest : public ::testing::Test
{
protected:
    // The endpoint directory is set before any test starts a helper or calls the installer, so
    // both sides resolve the same socket path; authorization is granted unless a test calls
    // Grant(false).
    void SetUp() override
    {
        CSingleton<ServiceEndpoint>::getInstance()->SetDirectory(mEndpoints.Path().string());
        Grant(true);
    }
    // Both singletons outlive the test, so they are reset here to keep this fixture's tool and
    // directory out of later tests.
    void TearDown() override
    {
        CSingleton<HelperTool>::getInstance()->Set(nullptr);
        CSingleton<ServiceEndpoint>::getInstance()->SetDirectory("");
    }

    // Replaces mTool rather than changing it, so labels requested earlier stay with the old
    // object; in RefusedAuthorizationSendsNothing the count of 1 covers only calls made after
    // Grant(false).
    void Grant(bool grant)
    {
        mTool = std::make_shared<AnsweringHelperTool>(grant);
        CSingleton<HelperTool>::getInstance()->Set(mTool);
    }

    std::unique_ptr<HelperProcess> StartHelper()
    {
        HelperProcess::Options options;
        options.program = InstallerStandin::HelperProgram();
        options.installerProgram = InstallerStandin::Path();
        options.endpointDirectory = mEndpoints.Path().string();
        options.allowedUids = {getuid()};
        options.environment = {{HelperProcess::kInstallerLogVariable, InstallerLog().string()},
                               {HelperProcess::kInstallRootVariable, InstallRoot().string()}};
        auto helper = std::make_unique<HelperProcess>(options);
        EXPECT_TRUE(helper->Start());
        return helper;
    }

    // Counts overlapping matches, because each search restarts one character after the previous
    // hit: "aaa" holds "aa" twice, at 0 and at 1.
    static std::size_t Count(const std::string& text, const std::string& part)
    {
        std::size_t count = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        {
            ++count;
        }
        return count;
    }

    // Same name as the label the tool is asked to make available in
    // OkOnTheFirstAttemptInstallsOnce, placed inside the redirected endpoint directory.
    std::string EndpointPath() const
    {
        return (mEndpoints.Path() / "com.Kestrova.UpdaterHelper").string();
    }
    fs::path InstallerLog() const { return mWork.Path() / "installer.log"; }
    fs::path InstallRoot() const { return mWork.Path() / "root"; }

    TempDir mEndpoints;
    TempDir mWork;
    std::shared_ptr<AnsweringHelperTool> mTool;
};

TEST_F(ExecuteWithPriviledgesTest, OkOnTheFirstAttemptInstallsOnce)
{
    auto helper = StartHelper();
    const fs::path package =
        InstallerStandin::MakePackage(mWork.Path() / "Kestrova Product.pkg", "app.txt", "v2");

    EXPECT_TRUE(Installer::ExecuteWithPriviledges(kInstallerCommand + package.string()));

    EXPECT_EQ(mTool->Labels(), std::vector<std::string>{"com.Kestrova.UpdaterHelper"});
    const auto runs = InstallerStandin::ReadLog(InstallerLog());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].back(), package.string());
    EXPECT_TRUE(fs::exists(InstallRoot() / "app.txt"));
    EXPECT_EQ(Count(helper->Log(), "(updater): run "), 1u) << helper->Log();
}

// A missing package still produces exactly one installer run and one helper run line; the false
// result is not followed by a retry.
TEST_F(ExecuteWithPriviledgesTest, ErrorReplyIsFinal)
{
    auto helper = StartHelper();
    EXPECT_FALSE(Installer::ExecuteWithPriviledges(std::string(kInstallerCommand) + "/gone.pkg"));
    EXPECT_EQ(InstallerStandin::ReadLog(InstallerLog()).size(), 1u);
    EXPECT_EQ(Count(helper->Log(), "(updater): run "), 1u) << helper->Log();
}

// Only the exact reply "ok" counts as success; a change of case, a trailing space or a longer word
// each give false after a single request.
TEST_F(ExecuteWithPriviledgesTest, AnyOtherReplyThanOkIsFalseWithoutRetry)
{
    for (const char* answer : {"OK", "ok ", "failed", "okay"})
    {
        ScriptedHelper scripted(EndpointPath(), answer);
        EXPECT_FALSE(Installer::ExecuteWithPriviledges("x")) << answer;
        EXPECT_EQ(scripted.Messages().size(), 1u) << answer;
        // The socket file is removed so the next iteration's ScriptedHelper can listen on the same
        // path.
        fs::remove(EndpointPath());
    }
}

// A service that takes each request and hangs up leads to five separate connections, each carrying
// one message, before the call returns false.
TEST_F(ExecuteWithPriviledgesTest, ServiceThatDoesNotAnswerGetsFiveAttempts)
{
    ScriptedHelper silent(EndpointPath(), ScriptedHelper::kHangUp);
    EXPECT_FALSE(Installer::ExecuteWithPriviledges(std::string(kInstallerCommand) + "/p.pkg"));
    EXPECT_EQ(silent.Connections(), 5);
    EXPECT_EQ(silent.Messages().size(), 5u);
}

// With nothing listening, authorization is still requested once and the call returns false.
TEST_F(ExecuteWithPriviledgesTest, NoServiceAtAllIsFalse)
{
    EXPECT_FALSE(Installer::ExecuteWithPriviledges(std::string(kInstallerCommand) + "/p.pkg"));
    EXPECT_EQ(mTool->Labels().size(), 1u);
}

// After a refusal no request reaches the helper: the installer log stays empty and the helper
// never logs "request from".
TEST_F(ExecuteWithPriviledgesTest, RefusedAuthorizationSendsNothing)
{
    auto helper = StartHelper();
    Grant(false);
    const fs::path package = InstallerStandin::MakePackage(mWork.Path() / "P.pkg", "f", "x");
    EXPECT_FALSE(Installer::ExecuteWithPriviledges(kInstallerCommand + package.string()));
    EXPECT_EQ(mTool->Labels().size(), 1u);
    EXPECT_TRUE(InstallerStandin::ReadLog(InstallerLog()).empty());
    EXPECT_EQ(helper->Log().find("request from"), std::string::npos) << helper->Log();
}

// The message must be "run " followed by the command line byte for byte, including the doubled
// space and the spaces in the package name.
TEST_F(ExecuteWithPriviledgesTest, CommandLineIsSentUnchangedAfterRun)
{
    ScriptedHelper scripted(EndpointPath(), "ok");
    const std::string commandLine =
        std::string(kInstallerCommand) + "/Volumes/updatemanager-1/My  Product Setup.pkg";
    EXPECT_TRUE(Installer::ExecuteWithPriviledges(commandLine));
    EXPECT_EQ(scripted.Messages(), std::vector<std::string>{"run " + commandLine});
}

} // namespace
