#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Kestrova::Test
{

// A real UpdaterHelper process for a test, on a private endpoint directory.
// Its standard error (the helper's log, and the installer's output) is
// collected so a test can wait for a log line and check it.
class HelperProcess
{
public:
    struct Options
    {
        std::string program;           // the UpdaterHelper executable
        std::string installerProgram;  // what stands in for the system installer
        std::string endpointDirectory; // where the helper's socket goes
        std::vector<uid_t> allowedUids;
        // Added to the helper's environment (and so to the installer's).
        std::map<std::string, std::string> environment;
    };

    explicit HelperProcess(Options options);
    // Stops the helper (SIGTERM) unless it was killed.
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // Starts the helper and waits until it listens.
    ::testing::AssertionResult Start();
    // Ends it at once, as a crash would, leaving its socket file behind.
    void Kill();
    // SIGTERM, then waits; the exit status (-1 when not running).
    int Stop();

    pid_t Pid() const { return mPid; }
    // The process id of the installer the helper started last, from its
    // log; -1 when it has started none.
    pid_t LastInstallerPid() const;
    std::string Log() const;
    // Waits for the text to appear in the log, within a generous bound.
    bool WaitForLog(const std::string& text,
                    std::chrono::seconds bound = std::chrono::seconds(60)) const;

    // The environment variable names the installer stand-in reads.
    static constexpr const char* kInstallerLogVariable = "KESTROVA_INSTALLER_LOG";
    static constexpr const char* kInstallRootVariable = "KESTROVA_INSTALL_ROOT";

private:
    void ReadOutput(int fd);
    int Reap();

    const Options mOptions;
    pid_t mPid = -1;
    int mWakeFd = -1;
    std::thread mReader;
    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    std::string mLog;
    bool mOutputClosed = false;
};

} // namespace Kestrova::Test
