#pragma once

#include "interprocess/src/IPCErrorCode.h"

#include <string>
#include <utility>

namespace Kestrova::IPC
{

// A request/reply client of one named service. One request with reply may be
// outstanding at a time; its reply is collected with ReceiveReply.
class IMessageClient
{
public:
    IMessageClient(const std::string& clientName, const std::string& serverName);
    virtual ~IMessageClient();

    IMessageClient(const IMessageClient&) = delete;
    IMessageClient& operator=(const IMessageClient&) = delete;

    virtual void SetClientName(const std::string& clientName);

    // One-way request.
    virtual IPCErrorCode Send(const std::string& message, bool reconnect) = 0;
    // Request whose reply is collected later by ReceiveReply.
    virtual IPCErrorCode AsyncSendWithReply(const std::string& message, bool reconnect) = 0;
    // Waits for the outstanding reply and stores its text; the string is left
    // alone when nothing was sent or the wait timed out.
    virtual IPCErrorCode ReceiveReply(std::string& reply) = 0;
    // The second member is true when a new connection was made.
    virtual std::pair<IPCErrorCode, bool> ReconnectIfNeeded() = 0;
    virtual IPCErrorCode ForceReconnect() = 0;

    IPCErrorCode SyncSendWithReply(const std::string& message, std::string& reply, bool reconnect);

protected:
    std::string mClientName;
    std::string mServerName;
};

} // namespace Kestrova::IPC
