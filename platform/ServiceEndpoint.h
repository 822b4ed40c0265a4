#pragma once

#include <mutex>
#include <string>

namespace Kestrova::Platform
{

// Where a named local service listens. Here a service is a Unix stream socket
// named after the service, in an endpoint directory: /run for a privileged
// service, the user's runtime directory (else /tmp) otherwise. The directory
// is a setting so tests and demos can keep their services private; the
// environment variable KESTROVA_ENDPOINT_DIR sets it for a whole process.
// Reached through CSingleton<ServiceEndpoint>.
class ServiceEndpoint
{
public:
    ServiceEndpoint() = default;
    virtual ~ServiceEndpoint() = default;
    ServiceEndpoint(const ServiceEndpoint&) = delete;
    ServiceEndpoint& operator=(const ServiceEndpoint&) = delete;

    // An empty directory brings back the default.
    void SetDirectory(const std::string& directory);
    std::string Directory(bool privileged) const;
    std::string Address(const std::string& serviceName, bool privileged) const;

    static std::string DefaultDirectory(bool privileged);

private:
    mutable std::mutex mMutex;
    std::string mDirectory;
};

} // namespace Kestrova::Platform
