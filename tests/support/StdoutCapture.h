#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace Kestrova::Test
{

// Redirects std::cout into a string for the lifetime of the object, so tests
// can read exactly what the log engine and the window print.
class StdoutCapture
{
public:
    StdoutCapture() : mPrevious(std::cout.rdbuf(mBuffer.rdbuf())) {}
    ~StdoutCapture() { std::cout.rdbuf(mPrevious); }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    std::string Text() const { return mBuffer.str(); }

private:
    std::ostringstream mBuffer;
    std::streambuf* mPrevious;
};

} // namespace Kestrova::Test
