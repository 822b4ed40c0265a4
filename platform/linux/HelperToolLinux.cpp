/*
 * Brings up the privileged helper service on Linux and reports whether it can be reached.
 * MakeAvailable probes a Unix socket at the endpoint directory plus the label. When nothing
 * suitable answers, StartHelper spawns the helper in a new session, behind the elevation prefix
 * unless we are root. WaitForEndpoint then polls every 50 ms until the socket answers, the starter
 * process ends, or the settings' wait bound passes. Settings are fixed at construction, and the
 * endpoint directory falls back to the shared ServiceEndpoint setting on each call.
 */
#include "platform/linux/HelperToolLinux.h"

#include "basictools/CSingleton.h"
#include "platform/HelperTool.h"
#include "platform/ServiceEndpoint.h"

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace Kestrova::Platform
{

namespace
{

constexpr auto kPollInterval = std::chrono::milliseconds(50);

// True when something listens at the path and runs as root or as ourselves:
// a socket of anyone else is not our helper.
bool EndpointAnswers(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path needs room for a terminating zero. The address was zero-initialised, so a path
    // shorter than the array stays terminated after the copy, and a path that fills it is refused.
    if (path.size() >= sizeof(address.sun_path))
    {
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        return false;
    }
    bool answers = false;
    // Connect fails when the file is missing or nobody listens, and both mean the helper is not
    // available.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
    {
        ucred peer{};
        socklen_t size = sizeof(peer);
        // SO_PEERCRED reports the listening process's credentials, so a socket placed there by
        // another user is rejected even though it accepts connections.
        answers = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
                  (peer.uid == 0 || peer.uid == geteuid());
    }
    // The connection is only a probe and is closed at once.
    close(fd);
    return answers;
}

} // namespace

std::shared_ptr<IHelperTool> HelperTool::CreatePlatformTool()
{
    return std::make_shared<HelperToolLinux>();
}

HelperToolLinux::Settings HelperToolLinux::DefaultSettings()
{
    Settings settings;
    // The running executable itself, whatever name it was started under.
    boost::system::error_code error;
    const boost::filesystem::path executable =
        boost::filesystem::read_symlink("/proc/self/exe", error);
    settings.helperProgram = (executable.parent_path() / "UpdaterHelper").string();
    if (geteuid() != 0)
    {
        // pkexec comes first on the command line, so it becomes the spawned program and asks for
        // the administrator before running the helper.
        settings.elevation = {"/usr/bin/pkexec"};
    }
    return settings;
}

HelperToolLinux::HelperToolLinux(Settings settings) : mSettings(std::move(settings)) {}

bool HelperToolLinux::MakeAvailable(const std::string& label)
{
    const std::string path = EndpointDirectory() + "/" + label;
    if (EndpointAnswers(path))
    {
        return true;
    }
    const pid_t starter = StartHelper();
    // StartHelper returns -1 when the spawn fails, so a failed spawn is never waited for.
    return starter > 0 && WaitForEndpoint(path, starter);
}

std::string HelperToolLinux::EndpointDirectory() const
{
    if (!mSettings.endpointDirectory.empty())
    {
        return mSettings.endpointDirectory;
    }
    return CSingleton<ServiceEndpoint>::getInstance()->Directory(true);
}

pid_t HelperToolLinux::StartHelper() const
{
    // With elevation, a user with real uid 1000 and the default directory gets: /usr/bin/pkexec
    // <dir>/UpdaterHelper --installer /usr/sbin/installer --endpoint-dir /run --allow-uid 1000.
    std::vector<std::string> arguments = mSettings.elevation;
    arguments.insert(arguments.end(),
                     {mSettings.helperProgram, "--installer", mSettings.installerProgram,
                      "--endpoint-dir", EndpointDirectory(), "--allow-uid",
                      std::to_string(getuid())});
    std::vector<char*> argv;
    for (auto& argument : arguments)
    {
        // The pointers refer into arguments, which outlives the spawn call.
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null, so the helper never reads from our terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The helper outlives us as a service: its own session, so our
    // terminal's signals do not reach it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    // posix_spawn does no path search, so argv[0] must already be a usable path.
    const int error = posix_spawn(&pid, argv.front(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

bool HelperToolLinux::WaitForEndpoint(const std::string& path, pid_t starter) const
{
    // Nothing announces the endpoint, so it is polled; an early end of the
    // starter (a refused prompt, a helper that cannot listen) ends the wait.
    const auto deadline = std::chrono::steady_clock::now() + mSettings.waitBound;
    for (;;)
    {
        if (EndpointAnswers(path))
        {
            return true;
        }
        int status = 0;
        // With WNOHANG, waitpid returns starter only once that process has ended, and it reaps it.
        // One last probe then decides, since the endpoint may have come up just before the starter
        // ended.
        if (waitpid(starter, &status, WNOHANG) == starter)
        {
            return EndpointAnswers(path);
        }
        if (std::chrono::steady_clock::now() >= deadline)
        {
            return false;
        }
        // At 50 ms between probes, the default two-minute bound allows about 2400 probes.
        std::this_thread::sleep_for(kPollInterval);
    }
}

} // namespace Kestrova::Platform
