/*
 * Attaches squashfs images with squashfuse through ProcessRunner, and describes the same command
 * as text through CommandLine. Attach creates the mount point first and removes it only when it
 * created the directory itself and the tool then failed.
 */
#include "platform/linux/SquashfsImageTool.h"

#include "platform/ProcessRunner.h"

#include <boost/filesystem/operations.hpp>

#include <utility>

namespace Kestrova::Platform
{

std::shared_ptr<const IDiskImageTool> IDiskImageTool::Create()
{
    return std::make_shared<SquashfsImageTool>();
}

SquashfsImageTool::SquashfsImageTool(std::string program) : mProgram(std::move(program)) {}

std::string SquashfsImageTool::CommandLine(const boost::filesystem::path& image,
                                           const boost::filesystem::path& mountPoint) const
{
    // Both operands pass through PathOperand exactly as Attach passes them, so the text names the
    // same program and paths that Attach runs.
    return mProgram + " " + ProcessRunner::PathOperand(image.string()) + " " +
           ProcessRunner::PathOperand(mountPoint.string());
}

int SquashfsImageTool::Attach(const boost::filesystem::path& image,
                              const boost::filesystem::path& mountPoint) const
{
    // One level only: a missing parent is an error, not something to build.
    const bool created = boost::filesystem::create_directory(mountPoint);
    const int status =
        ProcessRunner::Run(mProgram, {ProcessRunner::PathOperand(image.string()),
                                      ProcessRunner::PathOperand(mountPoint.string())});
    // A mount point that existed beforehand is left in place even on failure.
    if (status != 0 && created)
    {
        // Removes only an empty directory, so nothing mounted is touched.
        boost::system::error_code ignored;
        boost::filesystem::remove(mountPoint, ignored);
    }
    return status;
}

} // namespace Kestrova::Platform
