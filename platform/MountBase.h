#pragma once

#include <boost/filesystem/path.hpp>

namespace Kestrova::Platform
{

// Where the updater mounts its disk images; further mount points are this
// path followed by "-1", "-2" and so on.
class MountBase
{
public:
    // The platform's default location.
    static boost::filesystem::path Default();
};

} // namespace Kestrova::Platform
