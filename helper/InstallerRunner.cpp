/*
 * Turns a command line from a peer into a direct spawn of the configured installer program.
 * Execute splits the line, requires the system installer's path as the first word, swaps in the
 * configured program and holds the mutex while Spawn runs it, so at most one installer runs at a
 * time across all session threads. Spawn waits for the child, and Describe turns its wait status
 * into the reply text.
 */
#include "helper/InstallerRunner.h"

#include "helper/HelperLog.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace Kestrova::Helper
{

namespace
{

// posix_spawn's C interface, owned for the duration of one spawn.
class SpawnSetup
{
public:
    // Created fresh for each spawn; the destructor releases both posix_spawn objects.
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&mActions);
        posix_spawnattr_init(&mAttributes);
        // The installer reads nothing and writes its chatter to our log.
        posix_spawn_file_actions_addopen(&mActions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // Standard output becomes a copy of standard error, so both streams of the installer land
        // in the helper's log.
        posix_spawn_file_actions_adddup2(&mActions, STDERR_FILENO, STDOUT_FILENO);
        // The helper blocks its stop signals and ignores SIGPIPE; the
        // installer starts with neither.
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&mAttributes, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&mAttributes, &defaults);
        posix_spawnattr_setflags(&mAttributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSetup()
    {
        posix_spawnattr_destroy(&mAttributes);
        posix_spawn_file_actions_destroy(&mActions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    const posix_spawn_file_actions_t* Actions() const { return &mActions; }
    const posix_spawnattr_t* Attributes() const { return &mAttributes; }

private:
    posix_spawn_file_actions_t mActions;
    posix_spawnattr_t mAttributes;
};

std::string Describe(int status)
{
    if (WIFEXITED(status))
    {
        // Example: exit status 3 gives "installer failed with exit status 3"; exit status 0 gives
        // "ok".
        return WEXITSTATUS(status) == 0
                   ? "ok"
                   : "installer failed with exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status))
    {
        return "installer ended by signal " + std::to_string(WTERMSIG(status));
    }
    return "installer ended abnormally";
}

} // namespace

const char* const InstallerRunner::kSystemInstaller = "/usr/sbin/installer";

InstallerRunner::InstallerRunner(const std::string& installerProgram)
    : mInstallerProgram(installerProgram)
{
}

std::vector<std::string> InstallerRunner::SplitCommandLine(const std::string& commandLine)
{
    std::vector<std::string> pieces;
    std::size_t position = 0;
    while (position < commandLine.size())
    {
        // Runs of spaces are skipped, so "a  b" gives two pieces, and leading or trailing spaces
        // give no empty piece.
        position = commandLine.find_first_not_of(' ', position);
        if (position == std::string::npos)
        {
            break;
        }
        const std::size_t end = commandLine.find(' ', position);
        pieces.push_back(commandLine.substr(position, end - position));
        if (end == std::string::npos)
        {
            break;
        }
        if (pieces.back() == "-pkg")
        {
            // Everything after "-pkg" and its one separating space is kept as a single piece: "I
            // -pkg /tmp/My App.pkg -target /" gives "I", "-pkg", "/tmp/My App.pkg -target /".
            pieces.push_back(commandLine.substr(end + 1));
            break;
        }
        position = end;
    }
    return pieces;
}

std::string InstallerRunner::Execute(const std::string& commandLine)
{
    std::vector<std::string> arguments = SplitCommandLine(commandLine);
    // The first word must equal kSystemInstaller exactly; a relative path or any other spelling is
    // refused.
    if (arguments.empty() || arguments.front() != kSystemInstaller)
    {
        return std::string("refused: only ") + kSystemInstaller + " may be run";
    }
    arguments.front() = mInstallerProgram;
    std::lock_guard<std::mutex> lock(mMutex);
    return Spawn(arguments);
}

std::string InstallerRunner::Spawn(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments)
    {
        // The pointers point into arguments, which outlives the posix_spawn call.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    SpawnSetup setup;
    pid_t pid = 0;
    const int error = posix_spawn(&pid, mInstallerProgram.c_str(), setup.Actions(),
                                  setup.Attributes(), argv.data(), environ);
    if (error != 0)
    {
        // posix_spawn returns its error number instead of setting errno.
        return std::string("could not start the installer: ") + std::strerror(error);
    }
    HelperLog::Write("started installer, pid " + std::to_string(pid));
    int status = 0;
    // Retried only on EINTR; any other failure returns without reaching Describe.
    while (waitpid(pid, &status, 0) < 0)
    {
        if (errno != EINTR)
        {
            return std::string("lost the installer: ") + std::strerror(errno);
        }
    }
    return Describe(status);
}

} // namespace Kestrova::Helper
