#pragma once

#include <string>
#include <vector>

namespace Kestrova::Platform
{

// Starts a program directly (no command interpreter) and waits for it.
class ProcessRunner
{
public:
    // Status reported for a program that could not be started at all, shaped
    // like the wait status of a program that exited with code 127.
    static constexpr int kNotStarted = 127 << 8;

    // Runs program with the given arguments, each passed as one argument
    // exactly as it is. A program name without a slash is looked up on the
    // executable search path. Returns the raw wait status: 0 for success,
    // n * 256 for an exit with code n.
    static int Run(const std::string& program, const std::vector<std::string>& arguments);

    // A path as an operand that no tool can take for an option: a path
    // beginning with "-" gets a leading "./", which names the same entry.
    static std::string PathOperand(const std::string& path);
};

} // namespace Kestrova::Platform
