#pragma once

#include <memory>
#include <string>

namespace Kestrova::Platform
{

// Opens an installer (a package or a disk image) in the application the
// desktop associates with it, for the user to go through.
class IInstallerOpener
{
public:
    virtual ~IInstallerOpener() = default;

    // Opens path and returns once the opener has finished, with its raw wait
    // status; ProcessRunner::kNotStarted when there was no opener to start.
    virtual int Open(const std::string& path) const = 0;

    // The platform's own opener.
    static std::shared_ptr<const IInstallerOpener> Create();
};

} // namespace Kestrova::Platform
