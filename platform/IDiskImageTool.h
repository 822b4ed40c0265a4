#pragma once

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>

namespace Kestrova::Platform
{

// Attaches a disk image at a mount point of the caller's choosing.
class IDiskImageTool
{
public:
    virtual ~IDiskImageTool() = default;

    // The command that Attach runs, as one line for the log.
    virtual std::string CommandLine(const boost::filesystem::path& image,
                                    const boost::filesystem::path& mountPoint) const = 0;

    // Attaches image at mountPoint, which must not exist yet, and returns the
    // tool's raw wait status (0 when mounted). Throws
    // boost::filesystem::filesystem_error when the mount point cannot be
    // prepared.
    virtual int Attach(const boost::filesystem::path& image,
                       const boost::filesystem::path& mountPoint) const = 0;

    // The platform's own tool.
    static std::shared_ptr<const IDiskImageTool> Create();
};

} // namespace Kestrova::Platform
