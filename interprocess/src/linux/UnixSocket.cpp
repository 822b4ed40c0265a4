/*
 * Wraps a Unix stream socket descriptor with move-only ownership and adds framed, cancellable I/O
 * on top of it. Every blocking step first goes through WaitFor. WaitFor polls the socket together
 * with an optional wake descriptor, so that another thread can cut the wait short. Reads and
 * writes are then done non-blocking, and the code returns to poll whenever it would block.
 * WriteFrame and ReadFrame put a four-byte big-endian length in front of a payload made of a kind
 * byte and an IPCDictionary encoding. Both enforce kMaxFrameSize.
 */
#include "interprocess/src/linux/UnixSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Kestrova::IPC
{

namespace
{

bool MakeAddress(const std::string& path, sockaddr_un& address, std::string& error)
{
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // The path must leave room for the terminating zero that memset provided. An embedded zero
    // byte would cut the address short.
    if (path.empty() || path.size() >= sizeof(address.sun_path) ||
        path.find('\0') != std::string::npos)
    {
        error = "unusable socket path " + path;
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

std::string Reason(const char* what)
{
    // Must be called right after the failing call, before anything else can change errno.
    return std::string(what) + ": " + std::strerror(errno);
}

// A new stream socket and the address for path; -1 with the reason in error.
int OpenStreamSocket(const std::string& path, sockaddr_un& address, std::string& error)
{
    if (!MakeAddress(path, address, error))
    {
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        error = Reason("socket");
    }
    return fd;
}

std::string EncodeLength(std::size_t length)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
    {
        // Big-endian; for example, 258 becomes 00 00 01 02.
        out[i] = static_cast<char>((length >> (24 - 8 * i)) & 0xFF);
    }
    return out;
}

} // namespace

UnixSocket::~UnixSocket()
{
    Close();
}

UnixSocket::UnixSocket(UnixSocket&& other) noexcept : mFd(other.mFd)
{
    // Setting -1 marks the source as closed, so only one object ever closes the descriptor.
    other.mFd = -1;
}

UnixSocket& UnixSocket::operator=(UnixSocket&& other) noexcept
{
    // Without this check, a self-move would close the descriptor it is about to keep.
    if (this != &other)
    {
        Close();
        mFd = other.mFd;
        other.mFd = -1;
    }
    return *this;
}

void UnixSocket::Close()
{
    if (mFd >= 0)
    {
        close(mFd);
        mFd = -1;
    }
}

void UnixSocket::Shutdown() const
{
    if (mFd >= 0)
    {
        // Unlike Close, this leaves the descriptor valid, so a thread polling it wakes with a
        // hang-up instead of polling a closed or reused number.
        shutdown(mFd, SHUT_RDWR);
    }
}

UnixSocket UnixSocket::Connect(const std::string& path, std::string& error)
{
    sockaddr_un address{};
    // On failure the descriptor is -1, and error has already been set by OpenStreamSocket.
    UnixSocket socket(OpenStreamSocket(path, address, error));
    if (!socket.IsOpen())
    {
        return UnixSocket();
    }
    int result = 0;
    do
    {
        result = connect(socket.mFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (result != 0 && errno == EINTR);
    if (result != 0)
    {
        error = Reason("connect");
        // The local socket's destructor closes the descriptor that failed to connect.
        return UnixSocket();
    }
    return socket;
}

UnixSocket UnixSocket::Listen(const std::string& path, std::string& error)
{
    sockaddr_un address{};
    UnixSocket socket(OpenStreamSocket(path, address, error));
    if (!socket.IsOpen())
    {
        return UnixSocket();
    }
    // bind fails if a file already exists at the path; nothing here removes it.
    if (bind(socket.mFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    {
        error = Reason("bind");
        return UnixSocket();
    }
    if (listen(socket.mFd, SOMAXCONN) != 0)
    {
        error = Reason("listen");
        return UnixSocket();
    }
    return socket;
}

UnixSocket UnixSocket::Accept(int wakeFd) const
{
    FrameStatus status = FrameStatus::ok;
    // WaitFor returns false when the wake descriptor fires or the poll fails. Both cases give a
    // closed socket.
    while (WaitFor(POLLIN, wakeFd, status))
    {
        const int fd = accept4(mFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
        {
            return UnixSocket(fd);
        }
        // A peer that vanished between poll and accept is not our failure.
        if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN && errno != EPROTO)
        {
            break;
        }
    }
    return UnixSocket();
}

bool UnixSocket::GetPeerCredentials(PeerCredentials& credentials) const
{
    ucred peer{};
    socklen_t size = sizeof(peer);
    // SO_PEERCRED gives the credentials the peer had when it connected. A size that differs from
    // ucred is treated as failure.
    if (getsockopt(mFd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof(peer))
    {
        return false;
    }
    credentials.pid = peer.pid;
    credentials.uid = peer.uid;
    credentials.gid = peer.gid;
    return true;
}

bool UnixSocket::PeerHasHungUp() const
{
    pollfd entry{mFd, POLLIN | POLLRDHUP, 0};
    // The timeout is zero, so this never blocks. A failing poll is treated as a hang-up.
    if (poll(&entry, 1, 0) < 0)
    {
        return true;
    }
    // Any event counts, including POLLIN from plain unread data, not only POLLRDHUP.
    return entry.revents != 0;
}

bool UnixSocket::WaitFor(short events, int wakeFd, FrameStatus& status) const
{
    pollfd entries[2] = {{mFd, events, 0}, {wakeFd, POLLIN, 0}};
    // With a negative wakeFd only the socket is polled, so the wait cannot be cancelled.
    const nfds_t count = wakeFd >= 0 ? 2 : 1;
    for (;;)
    {
        // The timeout is -1, so the only ways out are readiness, the wake descriptor, or an error.
        if (poll(entries, count, -1) < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            status = FrameStatus::closed;
            return false;
        }
        // The wake descriptor is checked before the socket, so a cancel wins even when the socket
        // is also ready.
        if (count == 2 && entries[1].revents != 0)
        {
            status = FrameStatus::cancelled;
            return false;
        }
        // POLLNVAL means the descriptor is not open, so no later read or write could succeed.
        if (entries[0].revents & POLLNVAL)
        {
            status = FrameStatus::closed;
            return false;
        }
        // Errors and hang-ups surface in the following read or write.
        return true;
    }
}

FrameStatus UnixSocket::WriteAll(const std::string& bytes, int wakeFd) const
{
    std::size_t done = 0;
    FrameStatus status = FrameStatus::ok;
    while (done < bytes.size())
    {
        if (!WaitFor(POLLOUT, wakeFd, status))
        {
            return status;
        }
        const ssize_t sent =
            send(mFd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0)
        {
            if (errno == EINTR || errno == EAGAIN)
            {
                continue;
            }
            return FrameStatus::closed;
        }
        // Partial sends are normal; done advances until every byte is out.
        done += static_cast<std::size_t>(sent);
    }
    return FrameStatus::ok;
}

FrameStatus UnixSocket::ReadExactly(std::size_t size, std::string& bytes, int wakeFd) const
{
    // The buffer is sized up front and filled in place, so a failed read leaves it only partly
    // filled.
    bytes.assign(size, '\0');
    std::size_t done = 0;
    FrameStatus status = FrameStatus::ok;
    while (done < size)
    {
        if (!WaitFor(POLLIN, wakeFd, status))
        {
            return status;
        }
        const ssize_t received = recv(mFd, &bytes[done], size - done, MSG_DONTWAIT);
        // Zero from recv means the peer shut down its end in the normal way.
        if (received == 0)
        {
            return FrameStatus::closed;
        }
        if (received < 0)
        {
            if (errno == EINTR || errno == EAGAIN)
            {
                continue;
            }
            return FrameStatus::closed;
        }
        done += static_cast<std::size_t>(received);
    }
    return FrameStatus::ok;
}

FrameStatus UnixSocket::WriteFrame(FrameKind kind, const IPCDictionary& dictionary,
                                   int wakeFd) const
{
    std::string payload(1, static_cast<char>(kind));
    payload += dictionary.Encode();
    // The check runs before any byte is written. For example, an empty dictionary gives a 5-byte
    // payload: the kind byte plus a zero count.
    if (payload.size() > kMaxFrameSize)
    {
        return FrameStatus::oversized;
    }
    // The prefix counts the payload only, not its own four bytes.
    return WriteAll(EncodeLength(payload.size()) + payload, wakeFd);
}

FrameStatus UnixSocket::ReadFrame(FrameKind& kind, IPCDictionary& dictionary, int wakeFd) const
{
    std::string header;
    FrameStatus status = ReadExactly(4, header, wakeFd);
    if (status != FrameStatus::ok)
    {
        return status;
    }
    std::size_t length = 0;
    for (const char byte : header)
    {
        length = (length << 8) | static_cast<unsigned char>(byte);
    }
    // The check runs before the buffer is allocated, so a hostile length costs no memory; the rest
    // of that frame stays unread.
    if (length > kMaxFrameSize)
    {
        return FrameStatus::oversized;
    }
    std::string payload;
    status = ReadExactly(length, payload, wakeFd);
    if (status != FrameStatus::ok)
    {
        return status;
    }
    if (payload.empty())
    {
        return FrameStatus::malformed;
    }
    const auto kindByte = static_cast<std::uint8_t>(payload[0]);
    // Kind bytes outside 1 to 3 are rejected. The dictionary is decoded from what follows the kind
    // byte, and Decode leaves it untouched on failure.
    if (kindByte < static_cast<std::uint8_t>(FrameKind::message) ||
        kindByte > static_cast<std::uint8_t>(FrameKind::reply) ||
        !IPCDictionary::Decode(payload.substr(1), dictionary))
    {
        return FrameStatus::malformed;
    }
    // kind is written only on success, so a caller's preset value survives any failure.
    kind = static_cast<FrameKind>(kindByte);
    return FrameStatus::ok;
}

} // namespace Kestrova::IPC
