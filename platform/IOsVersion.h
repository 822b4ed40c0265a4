#pragma once

namespace Kestrova::Platform
{

// The running system's version as three numbers; a number that cannot be
// obtained is 0.
struct OsVersionNumbers
{
    unsigned int major = 0;
    unsigned int minor = 0;
    unsigned int patch = 0;
};

// Where the operating system's version comes from. Callers take the system's
// own through SystemOsVersion(); tests hand in one that reports a fixed version.
class IOsVersion
{
public:
    virtual ~IOsVersion() = default;
    virtual OsVersionNumbers Numbers() const = 0;
};

// The implementation for the platform this library is built for.
const IOsVersion& SystemOsVersion();

} // namespace Kestrova::Platform
