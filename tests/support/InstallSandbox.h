#pragma once

// Header only, for the install tests (they link the update manager).

#include "basictools/CSingleton.h"
#include "basictools/logger/CLog.h"
#include "platform/InstallTools.h"
#include "platform/linux/XdgOpener.h"
#include "tests/support/ScriptFile.h"
#include "tests/support/TempDir.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Kestrova::Test
{

// A temp folder with its own mount base and a recording stand-in for the
// installer opener. The platform's tools come back when it goes.
class InstallSandbox
{
public:
    InstallSandbox()
    {
        CSingleton<CLog>::getInstance();
        boost::filesystem::create_directory(Volumes());
        auto* tools = CSingleton<Platform::InstallTools>::getInstance();
        tools->Reset();
        tools->SetMountBase(MountBase());
        UseOpener("");
    }
    ~InstallSandbox() { CSingleton<Platform::InstallTools>::getInstance()->Reset(); }
    InstallSandbox(const InstallSandbox&) = delete;
    InstallSandbox& operator=(const InstallSandbox&) = delete;

    const boost::filesystem::path& Dir() const { return mDir.Path(); }
    boost::filesystem::path Volumes() const { return Dir() / "volumes"; }
    boost::filesystem::path MountBase() const { return Volumes() / "updatemanager"; }

    // The opener records the path it is given, then runs extra (shell text)
    // with the path as $1.
    void UseOpener(const std::string& extra)
    {
        const auto opener =
            WriteScript(Dir() / "opener",
                        "printf '%s\\0' \"$1\" >> '" + OpenerRecord().string() + "'\n" + extra);
        CSingleton<Platform::InstallTools>::getInstance()->SetOpener(
            std::make_shared<Platform::XdgOpener>(opener.string()));
    }

    // Every path the opener was given, in order.
    std::vector<std::string> OpenedPaths() const
    {
        std::vector<std::string> paths;
        const std::string text = ReadFile(OpenerRecord());
        std::string::size_type start = 0;
        for (auto end = text.find('\0'); end != std::string::npos; end = text.find('\0', start))
        {
            paths.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return paths;
    }

private:
    boost::filesystem::path OpenerRecord() const { return Dir() / "opened"; }

    TempDir mDir;
};

// A named pipe a stand-in program blocks on (`read line < FIFO`) until the
// test opens the gate. Wait for one reader to finish before waiting for the
// next: a reader still holding the pipe would be taken for the new one.
class Gate
{
public:
    explicit Gate(boost::filesystem::path fifo) : mFifo(std::move(fifo))
    {
        ::mkfifo(mFifo.c_str(), 0600);
    }
    ~Gate() { Open(); }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    const boost::filesystem::path& Path() const { return mFifo; }

    // Waits until a reader is at the gate; false when none came in time.
    bool WaitForReader(std::chrono::seconds bound)
    {
        auto writer = std::async(std::launch::async,
                                 [this] { return ::open(mFifo.c_str(), O_WRONLY | O_CLOEXEC); });
        if (writer.wait_for(bound) != std::future_status::ready)
        {
            // Let the pending open complete against a reader of our own.
            const int reader = ::open(mFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            const int fd = writer.get();
            ::close(fd);
            ::close(reader);
            return false;
        }
        mWriter = writer.get();
        return mWriter >= 0;
    }

    // Lets the reader go on: it reads the end of the pipe. Nothing is written,
    // so a reader that is already gone cannot raise SIGPIPE here.
    void Open()
    {
        if (mWriter >= 0)
        {
            ::close(mWriter);
            mWriter = -1;
        }
    }

private:
    boost::filesystem::path mFifo;
    int mWriter = -1;
};

} // namespace Kestrova::Test
