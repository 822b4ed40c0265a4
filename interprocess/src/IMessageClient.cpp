/*
 * Holds the client and server names shared by every messaging client, and builds the blocking
 * exchange from the two asynchronous steps.
 */
#include "interprocess/src/IMessageClient.h"

namespace Kestrova::IPC
{

IMessageClient::IMessageClient(const std::string& clientName, const std::string& serverName)
    : mClientName(clientName), mServerName(serverName)
{
}

IMessageClient::~IMessageClient() = default;

void IMessageClient::SetClientName(const std::string& clientName)
{
    mClientName = clientName;
}

IPCErrorCode IMessageClient::SyncSendWithReply(const std::string& message, std::string& reply,
                                               bool reconnect)
{
    // A failed send is returned as is, and reply is not touched.
    if (const IPCErrorCode sent = AsyncSendWithReply(message, reconnect))
    {
        return sent;
    }
    return ReceiveReply(reply);
}

} // namespace Kestrova::IPC
