#pragma once

#include <string>
#include <vector>

namespace Kestrova::Platform
{

// Starts a program directly (no command interpreter) and waits for it.
class ProcessRunner
{
public:
    // Reported for a program that could not be started at all; no wait
    // status is negative, so it cannot be mistaken for a program's own.
    static constexpr int kNotStarted = -1;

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
