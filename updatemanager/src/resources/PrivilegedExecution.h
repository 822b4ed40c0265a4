#pragma once

#include <chrono>
#include <string>

namespace Kestrova::UpdateManager
{

// Runs a command line as administrator through the privileged helper tool:
// makes the helper available (the administrator is asked), sends it
// "run " + the command line and waits for its verdict.
class PrivilegedExecution
{
public:
    static const char* const kHelperToolName;
    static const char* const kBundlePrefix;
    static const char* const kIPCClientName;
    static const char* const kRunPrefix;
    static const char* const kSuccessReply;
    static constexpr int kSendAttempts = 5;
    static constexpr std::chrono::milliseconds kPauseAfterAttempt{100};

    // True only when the helper ran the command and answered "ok". A failed
    // transport is tried again; a delivered request never is.
    static bool Execute(const std::string& commandLine);

private:
    static bool SendToHelper(const std::string& message);
};

} // namespace Kestrova::UpdateManager
