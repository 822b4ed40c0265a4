#pragma once

#include "platform/IDiskImageTool.h"

#include <string>

namespace Kestrova::Platform
{

// Disk images are squashfs images, attached with squashfuse; the mount point
// is created here and removed again when the attach fails.
class SquashfsImageTool : public IDiskImageTool
{
public:
    explicit SquashfsImageTool(std::string program = "squashfuse");

    std::string CommandLine(const boost::filesystem::path& image,
                            const boost::filesystem::path& mountPoint) const override;
    int Attach(const boost::filesystem::path& image,
               const boost::filesystem::path& mountPoint) const override;

private:
    std::string mProgram;
};

} // namespace Kestrova::Platform
