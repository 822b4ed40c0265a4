#include "interprocess/src/linux/WakeEvent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace Kestrova::IPC
{

WakeEvent::WakeEvent() : mFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (mFd < 0)
    {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
}

WakeEvent::~WakeEvent()
{
    close(mFd);
}

void WakeEvent::Signal()
{
    const std::uint64_t one = 1;
    // The counter only saturates after 2^64 signals; a failed write cannot
    // leave the descriptor unreadable.
    [[maybe_unused]] const ssize_t written = write(mFd, &one, sizeof(one));
}

bool WakeEvent::IsSignalled() const
{
    pollfd entry{mFd, POLLIN, 0};
    return poll(&entry, 1, 0) > 0;
}

} // namespace Kestrova::IPC
