/*
 * Drives a client connection from its own thread: callers queue messages under mMutex, and Run
 * takes them in order and hands each to Process. Process connects lazily, writes one frame, and
 * for a request blocks for the reply frame. Both the write and the read watch the cancel event's
 * descriptor. Each failure ends in one of three ways. Invalidate is permanent and fails every
 * later message. Interrupt closes the socket so that the next message reconnects. A message that
 * is too large fails on its own. The queue and the cancel and stop flags are shared under the
 * mutex, while the socket and mInvalid belong to the thread.
 */
#include "interprocess/src/linux/UnixConnection.h"

#include <unistd.h>

#include <utility>

namespace Kestrova::IPC
{

namespace
{

// A service endpoint is trusted only when it runs as root or as ourselves;
// anyone else could have put a socket where the service is expected.
bool IsTrustedServer(const UnixSocket& socket)
{
    // The check accepts only a peer whose uid is 0 or equals our effective uid; if the credentials
    // cannot be read, it returns false.
    PeerCredentials peer;
    return socket.GetPeerCredentials(peer) && (peer.uid == 0 || peer.uid == geteuid());
}

} // namespace

UnixConnection::UnixConnection(const std::string& path, EventHandler eventHandler)
    : mPath(path), mEventHandler(std::move(eventHandler))
{
}

UnixConnection::~UnixConnection()
{
    // Cancel comes first, so any read or write blocked in the thread wakes through the cancel
    // event. Run then invalidates and fails each queued message before it sees mStopping with an
    // empty queue and returns.
    Cancel();
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStopping = true;
    }
    mWork.notify_all();
    if (mThread.joinable())
    {
        mThread.join();
    }
    else
    {
        // Never resumed: the queued messages still get their answer.
        Invalidate();
        for (auto& outgoing : mQueue)
        {
            Fail(outgoing, ConnectionEvent::invalid);
        }
    }
}

void UnixConnection::Resume()
{
    // Only the first call starts the thread; later calls do nothing while it is joinable.
    if (!mThread.joinable())
    {
        mThread = std::thread([this] { Run(); });
    }
}

void UnixConnection::Send(IPCDictionary message)
{
    Enqueue(Outgoing{std::move(message), ReplyHandler()});
}

void UnixConnection::SendWithReply(IPCDictionary message, ReplyHandler replyHandler)
{
    Enqueue(Outgoing{std::move(message), std::move(replyHandler)});
}

void UnixConnection::Cancel()
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mCancelRequested = true;
    }
    // The signal breaks a poll in progress, and notify_all wakes a Run that is waiting for work.
    mCancelEvent.Signal();
    mWork.notify_all();
}

void UnixConnection::Enqueue(Outgoing outgoing)
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mQueue.push_back(std::move(outgoing));
    }
    mWork.notify_all();
}

void UnixConnection::Run()
{
    for (;;)
    {
        Outgoing outgoing;
        bool cancel = false;
        {
            std::unique_lock<std::mutex> lock(mMutex);
            // A pending cancel wakes the thread only while it is not yet invalid, so Invalidate
            // runs once per connection.
            mWork.wait(lock, [this]
                       { return !mQueue.empty() || mStopping || (mCancelRequested && !mInvalid); });
            // A cancel is served before any queued message. After it, mInvalid makes Process fail
            // each remaining message with invalid.
            cancel = mCancelRequested && !mInvalid;
            if (!cancel)
            {
                if (mQueue.empty())
                {
                    // Reached only when mStopping is set and the queue is empty; messages still
                    // queued at stop time are processed first.
                    return;
                }
                outgoing = std::move(mQueue.front());
                mQueue.pop_front();
            }
        }
        if (cancel)
        {
            Invalidate();
            continue;
        }
        Process(outgoing);
    }
}

void UnixConnection::Process(Outgoing& outgoing)
{
    if (mInvalid)
    {
        Fail(outgoing, ConnectionEvent::invalid);
        return;
    }
    if (!EnsureSocket())
    {
        Invalidate();
        Fail(outgoing, ConnectionEvent::invalid);
        return;
    }
    // A reply handler turns the frame into a request, which tells the peer that an answer is
    // expected.
    const FrameKind kind = outgoing.replyHandler ? FrameKind::request : FrameKind::message;
    const FrameStatus written = mSocket.WriteFrame(kind, outgoing.message, mCancelEvent.Fd());
    if (written == FrameStatus::oversized)
    {
        // Nothing was written: only this message fails, the connection is fine.
        Fail(outgoing, ConnectionEvent::malformed);
        return;
    }
    if (written != FrameStatus::ok)
    {
        Conclude(outgoing, written);
        return;
    }
    if (!outgoing.replyHandler)
    {
        return;
    }
    FrameKind replyKind = FrameKind::reply;
    IPCDictionary reply;
    const FrameStatus read = mSocket.ReadFrame(replyKind, reply, mCancelEvent.Fd());
    if (read == FrameStatus::ok && replyKind == FrameKind::reply)
    {
        // The error argument carries no meaning when a reply is given.
        outgoing.replyHandler(&reply, ConnectionEvent::invalid);
        return;
    }
    // A well-formed frame of a kind other than reply counts as malformed, because the exchange is
    // out of step.
    Conclude(outgoing, read == FrameStatus::ok ? FrameStatus::malformed : read);
}

void UnixConnection::Conclude(Outgoing& outgoing, FrameStatus status)
{
    switch (status)
    {
    case FrameStatus::cancelled:
        Invalidate();
        Fail(outgoing, ConnectionEvent::invalid);
        return;
    case FrameStatus::closed:
        // Closing the socket lets the next message reconnect; the connection does not become
        // invalid.
        Interrupt(ConnectionEvent::interrupted);
        Fail(outgoing, ConnectionEvent::interrupted);
        return;
    // This also covers oversized from ReadFrame, since the unread payload leaves the stream
    // unusable.
    default:
        // The stream can no longer be trusted to be in step.
        Interrupt(ConnectionEvent::malformed);
        Fail(outgoing, ConnectionEvent::malformed);
        return;
    }
}

bool UnixConnection::EnsureSocket()
{
    // A probe that costs no wait: if the peer is gone, or has sent data nobody asked for, the
    // socket is closed and a reconnect follows.
    if (mSocket.IsOpen() && mSocket.PeerHasHungUp())
    {
        // The service went away while we were idle; like any platform
        // messaging connection, the next message reaches a new instance.
        Interrupt(ConnectionEvent::interrupted);
    }
    if (mSocket.IsOpen())
    {
        return true;
    }
    std::string error;
    // The connect error text is discarded. A failed connect makes Process invalidate the
    // connection for good, even when the cause is a reconnect after an interruption.
    mSocket = UnixSocket::Connect(mPath, error);
    if (mSocket.IsOpen() && !IsTrustedServer(mSocket))
    {
        mSocket.Close();
    }
    return mSocket.IsOpen();
}

void UnixConnection::Invalidate()
{
    mSocket.Close();
    if (!mInvalid)
    {
        mInvalid = true;
        mEventHandler(ConnectionEvent::invalid);
    }
}

void UnixConnection::Interrupt(ConnectionEvent event)
{
    mSocket.Close();
    mEventHandler(event);
}

void UnixConnection::Fail(Outgoing& outgoing, ConnectionEvent error)
{
    // One-way messages have no handler, so their failure is reported to nobody.
    if (outgoing.replyHandler)
    {
        outgoing.replyHandler(nullptr, error);
    }
}

} // namespace Kestrova::IPC
