#pragma once

#include "interprocess/src/linux/IPCDictionary.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Kestrova::IPC
{

// What a frame carries besides its dictionary: whether the sender waits for
// an answer, or the frame is that answer.
enum class FrameKind : std::uint8_t
{
    message = 1,
    request = 2,
    reply = 3
};

enum class FrameStatus
{
    ok,
    closed,    // the peer closed, or the socket failed
    cancelled, // the wake event was signalled
    oversized, // longer than kMaxFrameSize; the stream cannot be resynchronised
    malformed  // the frame's length was fine, its payload was not
};

struct PeerCredentials
{
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// A Unix stream socket that exchanges frames: a 4-byte big-endian length,
// then the payload (a kind byte and an encoded dictionary). Every blocking
// call also watches an optional wake descriptor so another thread can cut it
// short.
class UnixSocket
{
public:
    static constexpr std::size_t kMaxFrameSize = 1024 * 1024;

    UnixSocket() = default;
    explicit UnixSocket(int fd) : mFd(fd) {}
    ~UnixSocket();
    UnixSocket(UnixSocket&& other) noexcept;
    UnixSocket& operator=(UnixSocket&& other) noexcept;
    UnixSocket(const UnixSocket&) = delete;
    UnixSocket& operator=(const UnixSocket&) = delete;

    // A closed socket on failure, with the reason in `error`.
    static UnixSocket Connect(const std::string& path, std::string& error);
    // Binds and listens; an existing file at the path makes this fail.
    static UnixSocket Listen(const std::string& path, std::string& error);
    // Blocks until a peer connects or the wake descriptor fires.
    UnixSocket Accept(int wakeFd) const;

    bool IsOpen() const { return mFd >= 0; }
    int Fd() const { return mFd; }
    void Close();
    // Wakes up whatever blocks on this socket in another thread.
    void Shutdown() const;

    bool GetPeerCredentials(PeerCredentials& credentials) const;
    // True when the peer has closed its end (or sent something unasked).
    bool PeerHasHungUp() const;

    FrameStatus WriteFrame(FrameKind kind, const IPCDictionary& dictionary, int wakeFd = -1) const;
    FrameStatus ReadFrame(FrameKind& kind, IPCDictionary& dictionary, int wakeFd = -1) const;

    // The raw halves, for peers that send bytes of their own making.
    FrameStatus WriteAll(const std::string& bytes, int wakeFd = -1) const;
    FrameStatus ReadExactly(std::size_t size, std::string& bytes, int wakeFd = -1) const;

private:
    // Waits until the socket is ready for `events`; false when cancelled or
    // failed, with `status` telling which.
    bool WaitFor(short events, int wakeFd, FrameStatus& status) const;

    int mFd = -1;
};

} // namespace Kestrova::IPC
