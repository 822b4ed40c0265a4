#pragma once

// Header only: the test executables that use it link the platform library,
// the support library does not.

#include "platform/ProcessRunner.h"

#include <boost/filesystem.hpp>
#include <boost/process/search_path.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace Kestrova::Test
{

// Why squashfs images cannot be mounted here, or empty when they can.
inline std::string FuseUnavailableReason()
{
    for (const char* tool : {"squashfuse", "fusermount3", "mksquashfs"})
    {
        if (boost::process::search_path(tool).empty())
        {
            return std::string(tool) + " is not installed";
        }
    }
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0)
    {
        return std::string("/dev/fuse is unusable: ") + std::strerror(errno);
    }
    ::close(fd);
    return std::string();
}

// Packs the contents of source into a squashfs image.
inline bool MakeSquashfsImage(const boost::filesystem::path& source,
                              const boost::filesystem::path& image)
{
    return Platform::ProcessRunner::Run("mksquashfs", {source.string(), image.string(), "-quiet",
                                                       "-no-progress", "-noappend"}) == 0;
}

// Detaches a mount a failed test left behind, so the temp folder can go.
class MountGuard
{
public:
    explicit MountGuard(boost::filesystem::path mountPoint) : mMountPoint(std::move(mountPoint)) {}
    ~MountGuard()
    {
        boost::system::error_code error;
        if (boost::filesystem::exists(mMountPoint, error))
        {
            Platform::ProcessRunner::Run("fusermount3", {"-u", "-z", "-q", mMountPoint.string()});
        }
    }
    MountGuard(const MountGuard&) = delete;
    MountGuard& operator=(const MountGuard&) = delete;

private:
    boost::filesystem::path mMountPoint;
};

} // namespace Kestrova::Test

// Skips the current test, saying why, when FUSE mounts are not possible.
#define KESTROVA_REQUIRE_FUSE()                                                                    \
    do                                                                                             \
    {                                                                                              \
        const std::string fuseReason = Kestrova::Test::FuseUnavailableReason();                    \
        if (!fuseReason.empty())                                                                   \
        {                                                                                          \
            GTEST_SKIP() << "needs FUSE to mount squashfs images: " << fuseReason;                 \
        }                                                                                          \
    } while (false)
