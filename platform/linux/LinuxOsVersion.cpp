/*
 * Reports the kernel release from uname as the system version. ParseRelease cuts it into three
 * dot-separated pieces and reads each piece's leading digits.
 */
#include "platform/linux/LinuxOsVersion.h"

#include <sys/utsname.h>

#include <cctype>
#include <limits>

namespace Kestrova::Platform
{

namespace
{

// Leading digits of text from position on; saturates instead of wrapping.
unsigned int LeadingNumber(const std::string& text, std::string::size_type position)
{
    // Digits accumulate in unsigned long and stop at the unsigned int maximum. A piece such as
    // 99999999999 therefore yields that maximum instead of a wrapped value.
    constexpr unsigned long kMax = std::numeric_limits<unsigned int>::max();
    unsigned long value = 0;
    for (; position < text.size() && std::isdigit(static_cast<unsigned char>(text[position]));
         ++position)
    {
        value = value * 10 + static_cast<unsigned long>(text[position] - '0');
        if (value > kMax)
        {
            return static_cast<unsigned int>(kMax);
        }
    }
    return static_cast<unsigned int>(value);
}

} // namespace

OsVersionNumbers LinuxOsVersion::ParseRelease(const std::string& release)
{
    unsigned int numbers[3] = {0, 0, 0};
    std::string::size_type start = 0;
    for (unsigned int& number : numbers)
    {
        // Worked example for 6.1.0-18-amd64: position 0 gives 6, the next piece after the dot
        // gives 1, and the piece starting "0-18" gives 0. For "6", the first find fails, so minor
        // and patch stay 0.
        number = LeadingNumber(release, start);
        const auto dot = release.find('.', start);
        if (dot == std::string::npos)
        {
            break;
        }
        start = dot + 1;
    }
    return {numbers[0], numbers[1], numbers[2]};
}

OsVersionNumbers LinuxOsVersion::Numbers() const
{
    utsname names{};
    if (uname(&names) != 0)
    {
        // A failed uname gives all three numbers as 0.
        return {};
    }
    return ParseRelease(names.release);
}

const IOsVersion& SystemOsVersion()
{
    // The function-local static is constructed once, even under concurrent first calls.
    static const LinuxOsVersion sSystem;
    return sSystem;
}

} // namespace Kestrova::Platform
