#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace Kestrova::Helper
{

// Runs installer command lines, one at a time, without a command
// interpreter. A command line must name the system installer as its program;
// the local program configured at start runs in its place.
class InstallerRunner
{
public:
    static const char* const kSystemInstaller;

    explicit InstallerRunner(const std::string& installerProgram);

    // "ok" when the installer exited with 0, else a short error text.
    std::string Execute(const std::string& commandLine);

    // Splits on spaces. The package path after "-pkg" is not quoted and may
    // hold spaces, so it runs to the end of the line, unchanged.
    static std::vector<std::string> SplitCommandLine(const std::string& commandLine);

private:
    std::string Spawn(const std::vector<std::string>& arguments);

    const std::string mInstallerProgram;
    std::mutex mMutex;
};

} // namespace Kestrova::Helper
