#pragma once

#include "interprocess/src/linux/IPCDictionary.h"
#include "interprocess/src/linux/UnixSocket.h"
#include "interprocess/src/linux/WakeEvent.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace Kestrova::IPC
{

enum class ConnectionEvent
{
    invalid,     // the endpoint cannot be reached, or the connection was cancelled
    interrupted, // the peer closed; the next message connects again
    malformed    // the peer sent something that is not a reply frame
};

// A client connection to a service socket, with the life cycle of a
// platform messaging connection: creating it contacts nobody; messages are
// queued and handled in order by the connection's own thread, which also
// runs every handler. Once invalid (unreachable endpoint or Cancel), it stays
// invalid and fails each further message.
class UnixConnection
{
public:
    using EventHandler = std::function<void(ConnectionEvent)>;
    // Called with the reply, or with null and the reason it will not come
    // (the reason means nothing when a reply is given).
    using ReplyHandler = std::function<void(const IPCDictionary* reply, ConnectionEvent error)>;

    UnixConnection(const std::string& path, EventHandler eventHandler);
    // Cancels, then waits until every handler has run.
    ~UnixConnection();
    UnixConnection(const UnixConnection&) = delete;
    UnixConnection& operator=(const UnixConnection&) = delete;

    void Resume();
    void Send(IPCDictionary message);
    void SendWithReply(IPCDictionary message, ReplyHandler replyHandler);
    void Cancel();

private:
    struct Outgoing
    {
        IPCDictionary message;
        ReplyHandler replyHandler; // empty for a one-way message
    };

    void Enqueue(Outgoing outgoing);
    void Run();
    void Process(Outgoing& outgoing);
    // Ends a message whose frame could not be exchanged.
    void Conclude(Outgoing& outgoing, FrameStatus status);
    bool EnsureSocket();
    void Invalidate();
    void Interrupt(ConnectionEvent event);
    static void Fail(Outgoing& outgoing, ConnectionEvent error);

    const std::string mPath;
    const EventHandler mEventHandler;
    WakeEvent mCancelEvent;

    std::mutex mMutex;
    std::condition_variable mWork;
    std::deque<Outgoing> mQueue;
    bool mCancelRequested = false;
    bool mStopping = false;

    // Owned by the connection's thread.
    UnixSocket mSocket;
    bool mInvalid = false;

    std::thread mThread;
};

} // namespace Kestrova::IPC
