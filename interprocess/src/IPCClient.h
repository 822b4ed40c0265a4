#pragma once

#include "interprocess/src/IMessageClient.h"

#include <cstdint>
#include <memory>

namespace Kestrova::IPC
{

// Request/reply client of the service "com.Kestrova." + server name over the
// platform's local messaging. The platform part lives in Implementation.
class IPCClient : public IMessageClient
{
public:
    class Implementation;

    // timeout: how long ReceiveReply waits, in milliseconds; 0 waits without
    // limit. privileged: the service is a system-wide one.
    IPCClient(const std::string& clientName, const std::string& serverName, std::uint32_t timeout,
              bool privileged, bool connectNow);
    ~IPCClient() override;

    IPCErrorCode Send(const std::string& message, bool reconnect) override;
    IPCErrorCode AsyncSendWithReply(const std::string& message, bool reconnect) override;
    IPCErrorCode ReceiveReply(std::string& reply) override;
    std::pair<IPCErrorCode, bool> ReconnectIfNeeded() override;
    IPCErrorCode ForceReconnect() override;

private:
    // What every send checks first: no reply outstanding, and a connection
    // (made now when reconnect is asked for).
    IPCErrorCode PrepareSend(bool reconnect);

    std::unique_ptr<Implementation> mImpl;
};

} // namespace Kestrova::IPC
