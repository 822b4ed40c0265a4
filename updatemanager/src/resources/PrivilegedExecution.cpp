/*
 * Asks the privileged helper tool to run a command line as administrator. Execute first makes the
 * helper available under a label built from the bundle prefix and the helper's name. It then hands
 * "run " plus the command to SendToHelper, which talks to the helper over IPC and judges its
 * reply.
 */
#include "updatemanager/src/resources/PrivilegedExecution.h"

#include "basictools/CSingleton.h"
#include "interprocess/src/IPCClient.h"
#include "platform/HelperTool.h"

#include <exception>
#include <thread>

namespace Kestrova::UpdateManager
{

const char* const PrivilegedExecution::kHelperToolName = "UpdaterHelper";
const char* const PrivilegedExecution::kBundlePrefix = "com.Kestrova.";
const char* const PrivilegedExecution::kIPCClientName = "updater";
const char* const PrivilegedExecution::kRunPrefix = "run ";
const char* const PrivilegedExecution::kSuccessReply = "ok";

bool PrivilegedExecution::Execute(const std::string& commandLine)
{
    try
    {
        const std::string label = std::string(kBundlePrefix) + kHelperToolName;
        if (!CSingleton<Platform::HelperTool>::getInstance()->Get()->MakeAvailable(label))
        {
            return false;
        }
        return SendToHelper(kRunPrefix + commandLine);
    }
    catch (const std::exception&)
    {
        // The caller logs the failed install; resources running out here
        // (threads, descriptors) are just another failure.
        return false;
    }
}

bool PrivilegedExecution::SendToHelper(const std::string& message)
{
    IPC::IPCClient client(kIPCClientName, kHelperToolName, 0, true, true);
    // Starts as an error so that the loop below makes at least one attempt.
    IPC::IPCErrorCode result(IPC::IPCErrorCodeEnum::kUnknownError);
    std::string reply;
    // A code that tests true is a failed send, so the loop retries up to five times and stops at
    // the first send that goes through.
    for (int attempt = 0; result && attempt < kSendAttempts; ++attempt)
    {
        result = client.SyncSendWithReply(message, reply, true);
        std::this_thread::sleep_for(kPauseAfterAttempt);
    }
    // A delivered request counts as success only when the reply is exactly "ok".
    return !result && reply == kSuccessReply;
}

} // namespace Kestrova::UpdateManager
