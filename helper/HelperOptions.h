#pragma once

#include <sys/types.h>

#include <set>
#include <string>

namespace Kestrova::Helper
{

// The helper's command line:
//   UpdaterHelper --installer PROGRAM [--endpoint-dir DIR] [--allow-uid UID]...
// PROGRAM implements the system installer named in the commands; root and
// the listed user ids may send commands.
class HelperOptions
{
public:
    static const char* const kUsage;

    bool Parse(int argc, const char* const* argv, std::string& error);

    std::string mInstallerProgram;
    std::string mEndpointDirectory;
    std::set<uid_t> mAllowedUids;
};

} // namespace Kestrova::Helper
