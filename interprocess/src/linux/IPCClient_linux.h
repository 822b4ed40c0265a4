#pragma once

#include "interprocess/src/IPCClient.h"
#include "interprocess/src/IPCErrorCode.h"
#include "interprocess/src/linux/IPCDictionary.h"
#include "interprocess/src/linux/UnixConnection.h"

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <string>

namespace Kestrova::IPC
{

// The client's state over a Unix-socket connection. The connection's thread
// runs HandleEvent and HandleReply; the client's caller runs everything else.
class IPCClient::Implementation
{
public:
    Implementation(std::uint32_t timeout, bool privileged);
    // Closes the connection, so no handler can run afterwards.
    ~Implementation();
    Implementation(const Implementation&) = delete;
    Implementation& operator=(const Implementation&) = delete;

    IPCErrorCode Reconnect(const std::string& serverName);
    // Cancels the connection, waits for an outstanding reply and for the
    // connection's thread to finish, then releases the connection.
    void CloseConnection();

    void HandleEvent(ConnectionEvent event);
    void HandleReply(const IPCDictionary* reply, ConnectionEvent error);

    // {"source": client name as string, "message": the text as data}.
    static IPCDictionary CreateMessage(const std::string& source, const std::string& message);

    std::unique_ptr<UnixConnection> mConnection;
    std::atomic<bool> mConnected{false};
    std::future<IPCErrorCode> mReplyFuture;
    std::promise<IPCErrorCode> mReplyPromise;
    std::string mReplyText;
    const std::uint32_t mTimeout;
    const bool mPrivileged;
};

} // namespace Kestrova::IPC
