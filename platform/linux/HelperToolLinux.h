#pragma once

#include "platform/IHelperTool.h"

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace Kestrova::Platform
{

// Makes UpdaterHelper available on Linux: at once when its endpoint answers;
// otherwise it is started, directly when we are root, else through the
// elevation program (pkexec, whose administrator prompt may be refused), and
// waited for within a bound.
class HelperToolLinux : public IHelperTool
{
public:
    struct Settings
    {
        // Default: UpdaterHelper beside the running executable.
        std::string helperProgram;
        // What the helper runs for the system installer.
        std::string installerProgram = "/usr/sbin/installer";
        // Default (empty): the privileged endpoint directory of ServiceEndpoint.
        std::string endpointDirectory;
        // Put before the helper's command line; empty when we are root.
        std::vector<std::string> elevation;
        std::chrono::milliseconds waitBound = std::chrono::minutes(2);
    };

    static Settings DefaultSettings();

    explicit HelperToolLinux(Settings settings = DefaultSettings());

    bool MakeAvailable(const std::string& label) override;

private:
    std::string EndpointDirectory() const;
    pid_t StartHelper() const;
    bool WaitForEndpoint(const std::string& path, pid_t starter) const;

    const Settings mSettings;
};

} // namespace Kestrova::Platform
