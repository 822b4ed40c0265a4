/*
 * Resolves where named local services listen. A directory set on the object wins. Otherwise
 * DefaultDirectory tries KESTROVA_ENDPOINT_DIR, then /run for privileged services, then an
 * existing XDG_RUNTIME_DIR, then /tmp.
 */
#include "platform/ServiceEndpoint.h"

#include <boost/filesystem/operations.hpp>

#include <cstdlib>

namespace Kestrova::Platform
{

namespace
{

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

bool IsDirectory(const std::string& path)
{
    boost::system::error_code error;
    return !path.empty() && boost::filesystem::is_directory(path, error);
}

} // namespace

void ServiceEndpoint::SetDirectory(const std::string& directory)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mDirectory = directory;
}

std::string ServiceEndpoint::Directory(bool privileged) const
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // The lock covers only the member read; the default is computed without it because it
        // reads only the environment.
        if (!mDirectory.empty())
        {
            return mDirectory;
        }
    }
    return DefaultDirectory(privileged);
}

std::string ServiceEndpoint::Address(const std::string& serviceName, bool privileged) const
{
    // Example: with no settings and XDG_RUNTIME_DIR=/run/user/1000 as an existing directory,
    // Address("svc", false) gives /run/user/1000/svc.
    return Directory(privileged) + "/" + serviceName;
}

std::string ServiceEndpoint::DefaultDirectory(bool privileged)
{
    const std::string configured = Environment("KESTROVA_ENDPOINT_DIR");
    // The environment variable applies to privileged and unprivileged services alike.
    if (!configured.empty())
    {
        return configured;
    }
    if (privileged)
    {
        return "/run";
    }
    const std::string runtime = Environment("XDG_RUNTIME_DIR");
    // An unset or empty runtime variable, or one naming no directory, falls back to /tmp.
    return IsDirectory(runtime) ? runtime : "/tmp";
}

} // namespace Kestrova::Platform
