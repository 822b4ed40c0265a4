/*
 * Implements IPCClient over a UnixConnection to the address that Platform::ServiceEndpoint gives
 * for "com.Kestrova." plus the server name. A request with reply creates a promise whose future
 * marks it outstanding. The connection's reply handler fills mReplyText and sets the promise, and
 * ReceiveReply waits on the future, which also ends the outstanding state. Connection events other
 * than an interruption clear mConnected, so the next ReconnectIfNeeded builds a fresh connection.
 */
#include "interprocess/src/linux/IPCClient_linux.h"

#include "basictools/CSingleton.h"
#include "interprocess/src/IPCCommon.h"
#include "platform/ServiceEndpoint.h"

#include <chrono>

namespace Kestrova::IPC
{

IPCClient::Implementation::Implementation(std::uint32_t timeout, bool privileged)
    : mTimeout(timeout), mPrivileged(privileged)
{
}

IPCClient::Implementation::~Implementation()
{
    CloseConnection();
}

IPCErrorCode IPCClient::Implementation::Reconnect(const std::string& serverName)
{
    CloseConnection();
    // Any outstanding reply was settled by CloseConnection, so the promise and future can be
    // replaced; the new future is empty, so no reply counts as outstanding.
    mReplyPromise = std::promise<IPCErrorCode>();
    mReplyFuture = std::future<IPCErrorCode>();
    const std::string serviceName = std::string(kMacDomainName) + serverName;
    const std::string address =
        CSingleton<Platform::ServiceEndpoint>::getInstance()->Address(serviceName, mPrivileged);
    // Always reports success; whether the service is reachable shows only through later events and
    // replies.
    mConnected = true;
    mConnection = std::make_unique<UnixConnection>(address, [this](ConnectionEvent event)
                                                   { HandleEvent(event); });
    mConnection->Resume();
    return IPCErrorCode::ok;
}

void IPCClient::Implementation::CloseConnection()
{
    if (mConnection)
    {
        mConnection->Cancel();
    }
    if (mReplyFuture.valid())
    {
        // Blocks until the reply handler has set the promise.
        mReplyFuture.get();
    }
    // Joins the connection's thread: after this no handler touches us.
    mConnection.reset();
}

void IPCClient::Implementation::HandleEvent(ConnectionEvent event)
{
    // An interruption leaves the connection usable: the next message
    // connects to the service again.
    if (event != ConnectionEvent::interrupted)
    {
        mConnected = false;
    }
}

void IPCClient::Implementation::HandleReply(const IPCDictionary* reply, ConnectionEvent error)
{
    // Stays kUnknownError when there is no reply and the event is neither invalid nor interrupted.
    IPCErrorCode code(IPCErrorCodeEnum::kUnknownError);
    if (reply != nullptr)
    {
        // A reply without a "message" data entry still counts as delivered.
        if (const auto text = reply->GetData(kPropertyMessage))
        {
            mReplyText = *text;
        }
        code = IPCErrorCode::ok;
    }
    else if (error == ConnectionEvent::invalid || error == ConnectionEvent::interrupted)
    {
        code = IPCErrorCode(IPCErrorCodeEnum::kConnectionFailed);
    }
    mReplyPromise.set_value(code);
}

IPCDictionary IPCClient::Implementation::CreateMessage(const std::string& source,
                                                       const std::string& message)
{
    IPCDictionary dictionary;
    dictionary.SetString(kPropertySource, source);
    dictionary.SetData(kPropertyMessage, message);
    return dictionary;
}

IPCClient::IPCClient(const std::string& clientName, const std::string& serverName,
                     std::uint32_t timeout, bool privileged, bool connectNow)
    : IMessageClient(clientName, serverName),
      mImpl(std::make_unique<Implementation>(timeout, privileged))
{
    if (connectNow)
    {
        ReconnectIfNeeded();
    }
}

IPCClient::~IPCClient() = default;

IPCErrorCode IPCClient::PrepareSend(bool reconnect)
{
    // A valid future means a reply was requested and not yet collected by ReceiveReply; until it
    // is collected or a reconnect replaces it, every later send is refused.
    if (mImpl->mReplyFuture.valid())
    {
        return IPCErrorCode(IPCErrorCodeEnum::kOperationInProgress);
    }
    if (reconnect)
    {
        ReconnectIfNeeded();
    }
    // Only a missing object is checked: a connection marked lost is still used unless reconnect is
    // true.
    if (!mImpl->mConnection)
    {
        // Never connected and not asked to: there is nobody to send to.
        return IPCErrorCode(IPCErrorCodeEnum::kConnectionFailed);
    }
    return IPCErrorCode::ok;
}

IPCErrorCode IPCClient::Send(const std::string& message, bool reconnect)
{
    if (const IPCErrorCode refused = PrepareSend(reconnect))
    {
        return refused;
    }
    mImpl->mConnection->Send(Implementation::CreateMessage(mClientName, message));
    return IPCErrorCode::ok;
}

IPCErrorCode IPCClient::AsyncSendWithReply(const std::string& message, bool reconnect)
{
    if (const IPCErrorCode refused = PrepareSend(reconnect))
    {
        return refused;
    }
    // Example: after a reply "ok" was collected, the next request starts with empty text, so a
    // reply without message data yields "".
    mImpl->mReplyPromise = std::promise<IPCErrorCode>();
    mImpl->mReplyFuture = mImpl->mReplyPromise.get_future();
    mImpl->mReplyText.clear();
    Implementation* impl = mImpl.get();
    mImpl->mConnection->SendWithReply(Implementation::CreateMessage(mClientName, message),
                                      [impl](const IPCDictionary* reply, ConnectionEvent error)
                                      { impl->HandleReply(reply, error); });
    return IPCErrorCode::ok;
}

IPCErrorCode IPCClient::ReceiveReply(std::string& reply)
{
    if (!mImpl->mReplyFuture.valid())
    {
        return IPCErrorCode(IPCErrorCodeEnum::kNoMessageSent);
    }
    // A timeout of 0 skips this branch and waits without limit below.
    if (mImpl->mTimeout != 0 && mImpl->mReplyFuture.wait_for(std::chrono::milliseconds(
                                    mImpl->mTimeout)) != std::future_status::ready)
    {
        mImpl->mConnection->Cancel();
        // get waits until the handler has set the promise, with either the reply or the
        // cancellation's outcome.
        const IPCErrorCode code = mImpl->mReplyFuture.get();
        // The reply may have won the race with the cancellation; a delivered
        // reply is never reported as ok without its text.
        if (!code)
        {
            reply = mImpl->mReplyText;
        }
        return code;
    }
    const IPCErrorCode code = mImpl->mReplyFuture.get();
    reply = mImpl->mReplyText;
    return code;
}

std::pair<IPCErrorCode, bool> IPCClient::ReconnectIfNeeded()
{
    // Keeps the current connection while it is not marked lost; the second member tells the caller
    // whether a new one was made.
    if (mImpl->mConnected)
    {
        return {IPCErrorCode::ok, false};
    }
    return {mImpl->Reconnect(mServerName), true};
}

IPCErrorCode IPCClient::ForceReconnect()
{
    // Replaces the connection even when it is healthy, waiting out and discarding any reply still
    // outstanding.
    return mImpl->Reconnect(mServerName);
}

} // namespace Kestrova::IPC
