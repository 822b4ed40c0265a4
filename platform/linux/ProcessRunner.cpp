#include "platform/ProcessRunner.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace Kestrova::Platform
{

namespace
{

// posix_spawn file actions released on every path out of Run.
class FileActions
{
public:
    FileActions() { mValid = posix_spawn_file_actions_init(&mActions) == 0; }
    ~FileActions()
    {
        if (mValid)
        {
            posix_spawn_file_actions_destroy(&mActions);
        }
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    // Tools such as squashfuse leave a daemon behind; it must not keep our
    // pipes and sockets open, so the child gets only the standard streams.
    bool CloseAllButStandardStreams()
    {
        return mValid &&
               posix_spawn_file_actions_addclosefrom_np(&mActions, STDERR_FILENO + 1) == 0;
    }

    const posix_spawn_file_actions_t* Get() const { return &mActions; }

private:
    posix_spawn_file_actions_t mActions{};
    bool mValid = false;
};

int WaitFor(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
    {
        if (errno != EINTR)
        {
            return ProcessRunner::kNotStarted;
        }
    }
    return status;
}

} // namespace

int ProcessRunner::Run(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> storage;
    storage.reserve(arguments.size() + 1);
    storage.push_back(program);
    storage.insert(storage.end(), arguments.begin(), arguments.end());

    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    for (auto& argument : storage)
    {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    FileActions actions;
    if (!actions.CloseAllButStandardStreams())
    {
        return kNotStarted;
    }
    pid_t pid = 0;
    // posix_spawnp searches the path only for a name without a slash.
    if (posix_spawnp(&pid, program.c_str(), actions.Get(), nullptr, argv.data(), environ) != 0)
    {
        return kNotStarted;
    }
    return WaitFor(pid);
}

std::string ProcessRunner::PathOperand(const std::string& path)
{
    return path.rfind('-', 0) == 0 ? "./" + path : path;
}

} // namespace Kestrova::Platform
