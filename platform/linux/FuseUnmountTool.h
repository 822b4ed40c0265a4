#pragma once

#include "platform/IUnmountTool.h"

#include <string>

namespace Kestrova::Platform
{

// Detaches a FUSE mount lazily with fusermount3 and removes the emptied
// mount point, so a mount point left behind means the detach failed.
class FuseUnmountTool : public IUnmountTool
{
public:
    explicit FuseUnmountTool(std::string program = "fusermount3");

    int Detach(const boost::filesystem::path& mountPoint) const override;

private:
    std::string mProgram;
};

} // namespace Kestrova::Platform
