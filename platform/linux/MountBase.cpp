/*
 * Chooses the mount base: "updatemanager" inside XDG_RUNTIME_DIR when that names an existing
 * directory, otherwise a per-user name in /tmp. For example, uid 1000 gives
 * /tmp/updatemanager-1000.
 */
#include "platform/MountBase.h"

#include <boost/filesystem/operations.hpp>

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace Kestrova::Platform
{

boost::filesystem::path MountBase::Default()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0')
    {
        boost::system::error_code error;
        if (boost::filesystem::is_directory(runtime, error))
        {
            return boost::filesystem::path(runtime) / "updatemanager";
        }
    }
    return boost::filesystem::path("/tmp") / ("updatemanager-" + std::to_string(getuid()));
}

} // namespace Kestrova::Platform
