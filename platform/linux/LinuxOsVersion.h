#pragma once

#include "platform/IOsVersion.h"

#include <string>

namespace Kestrova::Platform
{

// The kernel release stands in for the OS version: 6.1.0-18-amd64 reads as
// 6, 1, 0.
class LinuxOsVersion : public IOsVersion
{
public:
    OsVersionNumbers Numbers() const override;

    // The leading decimal digits of the first three dot-separated pieces; a
    // missing piece or one that starts without a digit counts as 0.
    static OsVersionNumbers ParseRelease(const std::string& release);
};

} // namespace Kestrova::Platform
