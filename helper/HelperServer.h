#pragma once

#include "helper/HelperOptions.h"
#include "helper/InstallerRunner.h"
#include "interprocess/src/linux/IPCDictionary.h"
#include "interprocess/src/linux/UnixSocket.h"
#include "interprocess/src/linux/WakeEvent.h"

#include <sys/stat.h>

#include <atomic>
#include <list>
#include <string>
#include <thread>

namespace Kestrova::Helper
{

// Serves the helper's endpoint: every connection gets its own thread, so a
// peer that stalls or vanishes never holds up the next one. Each peer is
// checked with SO_PEERCRED before anything it sends is read. Stopping waits
// for a running installer: cutting one short could leave a half-installed
// product.
class HelperServer
{
public:
    static const char* const kServiceName;
    // Connections served at once; further ones are closed straight away.
    static constexpr std::size_t kMaxSessions = 32;

    explicit HelperServer(const HelperOptions& options);
    ~HelperServer();
    HelperServer(const HelperServer&) = delete;
    HelperServer& operator=(const HelperServer&) = delete;

    // Serves until stopFd becomes readable; returns the process exit code.
    int Run(int stopFd);

private:
    struct Session
    {
        IPC::UnixSocket socket;
        IPC::PeerCredentials peer;
        std::thread thread;
        std::atomic<bool> finished{false};
    };

    bool OpenEndpoint();
    void CloseEndpoint();
    void Accept(IPC::UnixSocket socket);
    void Serve(Session& session);
    // The reply text for one request frame.
    std::string Answer(const IPC::IPCDictionary& request, const IPC::PeerCredentials& peer);
    bool Reply(const Session& session, const std::string& text);
    void ReapFinishedSessions();
    void StopSessions();

    const HelperOptions mOptions;
    const std::string mPath;
    InstallerRunner mRunner;
    IPC::UnixSocket mListener;
    struct stat mEndpointIdentity = {};
    IPC::WakeEvent mStopSessions;
    std::list<Session> mSessions;
};

} // namespace Kestrova::Helper
