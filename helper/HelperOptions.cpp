/*
 * Parses the helper's command line as option/value pairs into HelperOptions, checking each user id
 * and requiring the installer to be an absolute path this process may execute. Parse must run
 * before the options are used, and it fills the endpoint directory from Platform::ServiceEndpoint
 * when none was given.
 */
#include "helper/HelperOptions.h"

#include "basictools/CSingleton.h"
#include "platform/ServiceEndpoint.h"

#include <unistd.h>

#include <limits>

namespace Kestrova::Helper
{

namespace
{

bool ParseUid(const std::string& text, uid_t& uid)
{
    // Only digits, and at most ten of them, so signs, spaces and empty text are refused before
    // std::stoull could throw on them.
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos)
    {
        return false;
    }
    const unsigned long long value = std::stoull(text);
    // The largest uid_t value is refused, as well as anything above it.
    if (value >= std::numeric_limits<uid_t>::max())
    {
        return false;
    }
    uid = static_cast<uid_t>(value);
    return true;
}

} // namespace

const char* const HelperOptions::kUsage =
    "usage: UpdaterHelper --installer PROGRAM [--endpoint-dir DIR] [--allow-uid UID]...";

bool HelperOptions::Parse(int argc, const char* const* argv, std::string& error)
{
    // Root is always allowed, and a second call to Parse starts again from root alone.
    mAllowedUids = {0};
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (i + 1 >= argc)
        {
            error = "missing value after " + option;
            return false;
        }
        const std::string value = argv[++i];
        if (option == "--installer")
        {
            mInstallerProgram = value;
        }
        else if (option == "--endpoint-dir")
        {
            mEndpointDirectory = value;
        }
        else if (option == "--allow-uid")
        {
            uid_t uid = 0;
            if (!ParseUid(value, uid))
            {
                error = "not a user id: " + value;
                return false;
            }
            mAllowedUids.insert(uid);
        }
        else
        {
            error = "unknown option " + option;
            return false;
        }
    }
    if (mInstallerProgram.empty() || mInstallerProgram.front() != '/' ||
        access(mInstallerProgram.c_str(), X_OK) != 0)
    {
        error = "--installer needs the absolute path of an executable program";
        return false;
    }
    if (mEndpointDirectory.empty())
    {
        mEndpointDirectory = Platform::ServiceEndpoint::DefaultDirectory(true);
    }
    return true;
}

} // namespace Kestrova::Helper
