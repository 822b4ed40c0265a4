#include "platform/linux/FuseUnmountTool.h"

#include "platform/ProcessRunner.h"

#include <boost/filesystem/operations.hpp>

#include <utility>

namespace Kestrova::Platform
{

std::shared_ptr<const IUnmountTool> IUnmountTool::Create()
{
    return std::make_shared<FuseUnmountTool>();
}

FuseUnmountTool::FuseUnmountTool(std::string program) : mProgram(std::move(program)) {}

int FuseUnmountTool::Detach(const boost::filesystem::path& mountPoint) const
{
    const int status =
        ProcessRunner::Run(mProgram, {"-u", "-z", ProcessRunner::PathOperand(mountPoint.string())});
    if (status == 0)
    {
        // Removes only an empty directory: if anything is still mounted or
        // stored there, the mount point stays and the caller sees it.
        boost::system::error_code ignored;
        boost::filesystem::remove(mountPoint, ignored);
    }
    return status;
}

} // namespace Kestrova::Platform
