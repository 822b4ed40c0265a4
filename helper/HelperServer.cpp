/*
 * Listens on a Unix socket at the endpoint directory plus the service name, and serves each
 * accepted peer on its own thread. Run opens the endpoint, accepts until the stop descriptor fires
 * or accepting fails, and reaps finished sessions before each new one. Accept checks the peer, and
 * Serve turns frames into replies through Answer and the InstallerRunner. Sessions sit in a
 * std::list, so the reference each thread holds survives the erasing of other entries. Shutdown
 * signals mStopSessions, joins every thread, then removes the socket file only if it is still the
 * one created here.
 */
#include "helper/HelperServer.h"

#include "helper/HelperLog.h"
#include "interprocess/src/IPCCommon.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace Kestrova::Helper
{

namespace
{

constexpr const char* kRunPrefix = "run ";

// The zero timeout only asks whether a stop signal is pending, so Run can tell a requested stop
// from a failed accept.
bool StopRequested(int stopFd)
{
    pollfd entry{stopFd, POLLIN, 0};
    return poll(&entry, 1, 0) > 0;
}

std::string DescribePeer(const IPC::PeerCredentials& peer)
{
    return "pid " + std::to_string(peer.pid) + " uid " + std::to_string(peer.uid);
}

} // namespace

const char* const HelperServer::kServiceName = "com.Kestrova.UpdaterHelper";

HelperServer::HelperServer(const HelperOptions& options)
    : mOptions(options), mPath(options.mEndpointDirectory + "/" + kServiceName),
      mRunner(options.mInstallerProgram)
{
}

HelperServer::~HelperServer()
{
    StopSessions();
    CloseEndpoint();
}

int HelperServer::Run(int stopFd)
{
    if (!OpenEndpoint())
    {
        return 1;
    }
    HelperLog::Write("listening on " + mPath + ", installer " + mOptions.mInstallerProgram);
    for (;;)
    {
        IPC::UnixSocket socket = mListener.Accept(stopFd);
        if (!socket.IsOpen())
        {
            if (!StopRequested(stopFd))
            {
                HelperLog::Write(std::string("cannot accept connections: ") + std::strerror(errno));
            }
            break;
        }
        // Reaping first means kMaxSessions counts only sessions still being served.
        ReapFinishedSessions();
        Accept(std::move(socket));
    }
    HelperLog::Write("stopping");
    StopSessions();
    CloseEndpoint();
    return 0;
}

bool HelperServer::OpenEndpoint()
{
    struct stat existing = {};
    // lstat does not follow a symbolic link, so a link at the path is treated as not a socket and
    // left alone.
    if (lstat(mPath.c_str(), &existing) == 0)
    {
        if (!S_ISSOCK(existing.st_mode))
        {
            HelperLog::Write(mPath + " exists and is not a socket; not touching it");
            return false;
        }
        std::string ignored;
        // A successful connect means a live listener; a refused one marks a stale socket that may
        // be unlinked.
        if (IPC::UnixSocket::Connect(mPath, ignored).IsOpen())
        {
            HelperLog::Write("another helper already serves " + mPath);
            return false;
        }
        // Left behind by a helper that did not end cleanly.
        unlink(mPath.c_str());
    }
    std::string error;
    mListener = IPC::UnixSocket::Listen(mPath, error);
    if (!mListener.IsOpen())
    {
        HelperLog::Write("cannot listen on " + mPath + ": " + error);
        return false;
    }
    // Anyone may connect; who may send commands is decided per peer.
    if (chmod(mPath.c_str(), 0666) != 0 || stat(mPath.c_str(), &mEndpointIdentity) != 0)
    {
        HelperLog::Write("cannot prepare " + mPath + ": " + std::strerror(errno));
        CloseEndpoint();
        return false;
    }
    return true;
}

void HelperServer::CloseEndpoint()
{
    // Returns early when nothing is open, which also makes the destructor's call after Run a
    // no-op.
    if (!mListener.IsOpen())
    {
        return;
    }
    mListener.Close();
    // Remove the socket only while it is still ours.
    struct stat current = {};
    // If another process replaced the socket file in the meantime, inode or device differ and the
    // file is kept.
    if (stat(mPath.c_str(), &current) == 0 && current.st_ino == mEndpointIdentity.st_ino &&
        current.st_dev == mEndpointIdentity.st_dev)
    {
        unlink(mPath.c_str());
    }
}

void HelperServer::Accept(IPC::UnixSocket socket)
{
    IPC::PeerCredentials peer;
    if (!socket.GetPeerCredentials(peer))
    {
        HelperLog::Write("refused a peer whose credentials cannot be read");
        return;
    }
    // Checked before any frame is read; root is always in the set.
    if (mOptions.mAllowedUids.count(peer.uid) == 0)
    {
        HelperLog::Write("refused peer " + DescribePeer(peer) + ": user not allowed");
        return;
    }
    if (mSessions.size() >= kMaxSessions)
    {
        HelperLog::Write("refused peer " + DescribePeer(peer) + ": too many connections");
        return;
    }
    // The element exists before its thread starts, so the thread's reference points into the list;
    // if the thread cannot be created, the element is removed again.
    Session& session = mSessions.emplace_back();
    session.socket = std::move(socket);
    session.peer = peer;
    try
    {
        session.thread = std::thread([this, &session] { Serve(session); });
    }
    catch (const std::system_error& error)
    {
        HelperLog::Write("cannot serve peer " + DescribePeer(peer) + ": " + error.what());
        mSessions.pop_back();
    }
}

void HelperServer::Serve(Session& session)
{
    for (;;)
    {
        IPC::FrameKind kind = IPC::FrameKind::message;
        IPC::IPCDictionary request;
        const IPC::FrameStatus status = session.socket.ReadFrame(kind, request, mStopSessions.Fd());
        // A one-way message frame is still answered, so its command runs, but no reply is written
        // back.
        if (status == IPC::FrameStatus::ok && kind != IPC::FrameKind::reply)
        {
            const std::string answer = Answer(request, session.peer);
            if (kind == IPC::FrameKind::request && !Reply(session, answer))
            {
                break;
            }
            continue;
        }
        if (status == IPC::FrameStatus::oversized)
        {
            // The rest of the stream cannot be framed any more.
            HelperLog::Write("oversized frame from " + DescribePeer(session.peer));
            Reply(session, "malformed request: frame too large");
            break;
        }
        // Reaching here with ok means the peer sent a reply frame, which is refused as malformed
        // while the connection stays open.
        if (status == IPC::FrameStatus::malformed || status == IPC::FrameStatus::ok)
        {
            HelperLog::Write("malformed frame from " + DescribePeer(session.peer));
            if (!Reply(session, "malformed request"))
            {
                break;
            }
            continue;
        }
        break;
    }
    // finished is set only after the socket is closed, so the reaper joins a thread that has
    // nothing left to do.
    session.socket.Close();
    session.finished = true;
}

std::string HelperServer::Answer(const IPC::IPCDictionary& request,
                                 const IPC::PeerCredentials& peer)
{
    const auto message = request.GetData(IPC::kPropertyMessage);
    const std::string source = request.GetString(IPC::kPropertySource).value_or("");
    if (!message)
    {
        HelperLog::Write("request without message data from " + DescribePeer(peer));
        return "malformed request";
    }
    HelperLog::Write("request from " + DescribePeer(peer) + " (" + HelperLog::Printable(source) +
                     "): " + HelperLog::Printable(*message));
    std::string answer;
    // Example: "run /usr/sbin/installer -pkg /tmp/a.pkg" passes "/usr/sbin/installer -pkg
    // /tmp/a.pkg" to the runner; a message shorter than the prefix, such as "ru", compares unequal
    // and is unknown.
    if (message->compare(0, std::strlen(kRunPrefix), kRunPrefix) != 0)
    {
        answer = "unknown request";
    }
    else
    {
        answer = mRunner.Execute(message->substr(std::strlen(kRunPrefix)));
    }
    HelperLog::Write("outcome for " + DescribePeer(peer) + ": " + answer);
    return answer;
}

bool HelperServer::Reply(const Session& session, const std::string& text)
{
    IPC::IPCDictionary reply;
    reply.SetData(IPC::kPropertyMessage, text);
    return session.socket.WriteFrame(IPC::FrameKind::reply, reply, mStopSessions.Fd()) ==
           IPC::FrameStatus::ok;
}

void HelperServer::ReapFinishedSessions()
{
    for (auto session = mSessions.begin(); session != mSessions.end();)
    {
        if (session->finished)
        {
            session->thread.join();
            session = mSessions.erase(session);
        }
        else
        {
            ++session;
        }
    }
}

void HelperServer::StopSessions()
{
    // A running installer is waited for; idle connections end at once.
    mStopSessions.Signal();
    for (auto& session : mSessions)
    {
        session.thread.join();
    }
    mSessions.clear();
}

} // namespace Kestrova::Helper
