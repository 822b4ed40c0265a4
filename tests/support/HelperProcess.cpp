/*
 * Runs the helper with posix_spawn, its stdin on /dev/null and its stdout and stderr on one pipe.
 * A reader thread appends what arrives to mLog under mMutex and signals mChanged, which WaitForLog
 * and Start wait on. Stop and Kill signal the process and reap it once through Reap. The
 * destructor stops it, wakes the reader through an eventfd, joins it, then scans the collected log
 * for sanitizer reports.
 */
#include "tests/support/HelperProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

extern char** environ;

namespace Kestrova::Test
{

namespace
{

// Keeps each inherited entry whose name is not in additions, then appends the additions, so they
// override: HOME=/a with an addition HOME=/b leaves only HOME=/b, at the end.
std::vector<std::string> Environment(const std::map<std::string, std::string>& additions)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text = *entry;
        if (additions.count(text.substr(0, text.find('='))) == 0)
        {
            entries.push_back(text);
        }
    }
    for (const auto& [name, value] : additions)
    {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

// The pointers point into the strings' own buffers and stay valid only while texts lives
// unchanged; the final null ends the argv or envp array.
std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (auto& text : texts)
    {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

HelperProcess::HelperProcess(Options options) : mOptions(std::move(options)) {}

HelperProcess::~HelperProcess()
{
    Stop();
    if (mReader.joinable())
    {
        // Installers the helper left running may hold the pipe open.
        const std::uint64_t one = 1;
        // Making the eventfd readable ends the reader's poll even when a process the helper left
        // running still holds the pipe's write end.
        [[maybe_unused]] const ssize_t written = write(mWakeFd, &one, sizeof(one));
        mReader.join();
    }
    if (mWakeFd >= 0)
    {
        close(mWakeFd);
    }
    // A sanitized helper reports its findings on standard error, which is ours.
    const std::string log = Log();
    for (const char* finding : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer",
                                "ERROR: LeakSanitizer", "runtime error:"})
    {
        EXPECT_EQ(log.find(finding), std::string::npos) << "the helper reported:\n" << log;
    }
}

::testing::AssertionResult HelperProcess::Start()
{
    std::vector<std::string> arguments = {mOptions.program, "--installer",
                                          mOptions.installerProgram, "--endpoint-dir",
                                          mOptions.endpointDirectory};
    for (const uid_t uid : mOptions.allowedUids)
    {
        arguments.push_back("--allow-uid");
        arguments.push_back(std::to_string(uid));
    }
    std::vector<std::string> environment = Environment(mOptions.environment);

    int output[2] = {-1, -1};
    // Both ends are close-on-exec, so the child keeps only the dup2 copies on descriptors 1 and 2,
    // which dup2 leaves open across exec.
    if (pipe2(output, O_CLOEXEC) != 0)
    {
        return ::testing::AssertionFailure() << "pipe: " << std::strerror(errno);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    // The temporary vectors from Pointers live until the end of this full expression, so
    // posix_spawn sees valid arrays.
    const int error = posix_spawn(&mPid, mOptions.program.c_str(), &actions, nullptr,
                                  Pointers(arguments).data(), Pointers(environment).data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end so the reader sees end of file once the helper and everything
    // it started have closed theirs.
    close(output[1]);
    if (error != 0)
    {
        close(output[0]);
        mPid = -1;
        return ::testing::AssertionFailure()
               << "cannot start " << mOptions.program << ": " << std::strerror(error);
    }
    // Created before the thread starts, since ReadOutput polls it from its first loop.
    mWakeFd = eventfd(0, EFD_CLOEXEC);
    mReader = std::thread([this, fd = output[0]] { ReadOutput(fd); });
    if (!WaitForLog("listening on "))
    {
        return ::testing::AssertionFailure() << "the helper did not start:\n" << Log();
    }
    return ::testing::AssertionSuccess();
}

void HelperProcess::ReadOutput(int fd)
{
    pollfd entries[2] = {{fd, POLLIN, 0}, {mWakeFd, POLLIN, 0}};
    char buffer[4096];
    for (;;)
    {
        if (poll(entries, 2, -1) < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            break;
        }
        // A wake ends reading at once, even if helper output is still pending.
        if (entries[1].revents != 0)
        {
            break;
        }
        const ssize_t count = read(fd, buffer, sizeof(buffer));
        if (count <= 0)
        {
            break;
        }
        std::lock_guard<std::mutex> lock(mMutex);
        mLog.append(buffer, static_cast<std::size_t>(count));
        mChanged.notify_all();
    }
    close(fd);
    std::lock_guard<std::mutex> lock(mMutex);
    // Lets a WaitForLog in progress return instead of waiting out its bound for text that can no
    // longer come.
    mOutputClosed = true;
    mChanged.notify_all();
}

void HelperProcess::Kill()
{
    if (mPid > 0)
    {
        kill(mPid, SIGKILL);
        Reap();
    }
}

int HelperProcess::Stop()
{
    if (mPid <= 0)
    {
        return -1;
    }
    kill(mPid, SIGTERM);
    return Reap();
}

int HelperProcess::Reap()
{
    int status = 0;
    while (waitpid(mPid, &status, 0) < 0 && errno == EINTR)
    {
    }
    // Reset after a single reap, so later Stop, Kill or the destructor never signal a pid the
    // system may have reused.
    mPid = -1;
    return status;
}

pid_t HelperProcess::LastInstallerPid() const
{
    const std::string marker = "started installer, pid ";
    const std::string log = Log();
    const std::size_t found = log.rfind(marker);
    if (found == std::string::npos)
    {
        return -1;
    }
    // rfind takes the newest marker; std::stol reads the digits after it and stops at the newline,
    // so "started installer, pid 4242\n" gives 4242.
    return static_cast<pid_t>(std::stol(log.substr(found + marker.size())));
}

std::string HelperProcess::Log() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mLog;
}

bool HelperProcess::WaitForLog(const std::string& text, std::chrono::seconds bound) const
{
    std::unique_lock<std::mutex> lock(mMutex);
    // The wait ends on the text or on closed output; checking the text again makes a closed stream
    // without it, or a timeout, return false.
    return mChanged.wait_for(lock, bound,
                             [&]
                             { return mLog.find(text) != std::string::npos || mOutputClosed; }) &&
           mLog.find(text) != std::string::npos;
}

} // namespace Kestrova::Test
