#pragma once

#include <functional>
#include <future>
#include <string>
#include <vector>

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>

namespace Kestrova::Test
{

struct ProgramResult
{
    int status = -1; // exit status, as Poco::ProcessHandle::wait reports it
    std::string out;
    std::string err;
};

// Runs a program directly (no shell) with the given arguments, and the given
// variables added to its environment, and collects its standard output and
// standard error separately. Both pipes are drained at the same time, so a
// child that writes much to either cannot block.
inline ProgramResult RunProgram(const std::string& program,
                                const std::vector<std::string>& arguments,
                                const Poco::Process::Env& environment = {})
{
    Poco::Pipe outPipe;
    Poco::Pipe errPipe;
    Poco::ProcessHandle handle =
        Poco::Process::launch(program, arguments, {}, nullptr, &outPipe, &errPipe, environment);
    auto drain = [](Poco::Pipe& pipe)
    {
        Poco::PipeInputStream stream(pipe);
        std::string text;
        Poco::StreamCopier::copyToString(stream, text);
        return text;
    };
    std::future<std::string> err = std::async(std::launch::async, drain, std::ref(errPipe));
    ProgramResult result;
    result.out = drain(outPipe);
    result.err = err.get();
    result.status = handle.wait();
    return result;
}

} // namespace Kestrova::Test
