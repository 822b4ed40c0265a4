#pragma once

#include <boost/filesystem/path.hpp>

#include <memory>

namespace Kestrova::Platform
{

// Detaches a mounted disk image by force.
class IUnmountTool
{
public:
    virtual ~IUnmountTool() = default;

    // Detaches whatever is mounted at mountPoint and returns the tool's raw
    // wait status. Afterwards the mount point exists only if the detach
    // failed.
    virtual int Detach(const boost::filesystem::path& mountPoint) const = 0;

    // The platform's own tool.
    static std::shared_ptr<const IUnmountTool> Create();
};

} // namespace Kestrova::Platform
