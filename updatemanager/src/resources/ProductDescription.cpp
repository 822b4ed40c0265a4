/*
 * Turns dotted version texts into integers that compare like versions, and uses them to check the
 * running OS against a product's supported range. SplitAtDots and ParseField feed
 * StringVersionToInt. IsOsSupported formats the system's numbers as text, packs them the same way
 * and compares the result with the packed minimum and maximum.
 */
#include "updatemanager/src/resources/ProductDescription.h"

#include <cctype>
#include <vector>

namespace Kestrova::UpdateManager
{

namespace
{

// Largest value of one 16-bit field; it is also the filler level appended to the maximum OS
// version.
constexpr std::uint64_t kFieldLimit = 65535;

// Splits at every "."; empty pieces are kept, so "" is one empty piece.
std::vector<std::string> SplitAtDots(const std::string& text)
{
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    for (;;)
    {
        const auto dot = text.find('.', start);
        pieces.push_back(text.substr(start, dot == std::string::npos ? dot : dot - start));
        if (dot == std::string::npos)
        {
            return pieces;
        }
        start = dot + 1;
    }
}

// One 16-bit field: an optional sign, then one or more digits worth at most
// 65535; "-" negates modulo 65536. False for anything else.
bool ParseField(const std::string& piece, std::uint64_t& field)
{
    std::string::size_type position = 0;
    const bool negative = !piece.empty() && piece[0] == '-';
    if (!piece.empty() && (piece[0] == '+' || piece[0] == '-'))
    {
        ++position;
    }
    if (position == piece.size())
    {
        return false;
    }
    std::uint64_t value = 0;
    for (; position < piece.size(); ++position)
    {
        const auto character = static_cast<unsigned char>(piece[position]);
        if (!std::isdigit(character))
        {
            return false;
        }
        value = value * 10 + (character - '0');
        if (value > kFieldLimit)
        {
            return false;
        }
    }
    // Negation wraps within 16 bits: "-1" gives 65535 and "-0" gives 0.
    field = negative ? (kFieldLimit + 1 - value) & kFieldLimit : value;
    return true;
}

std::string OsVersionText(const Platform::OsVersionNumbers& numbers)
{
    return std::to_string(numbers.major) + "." + std::to_string(numbers.minor) + "." +
           std::to_string(numbers.patch);
}

} // namespace

std::uint64_t ProductDescription::StringVersionToInt(const std::string& version)
{
    const std::vector<std::string> pieces = SplitAtDots(version);
    // A single piece, such as "10" or "", is not a version.
    if (pieces.size() < 2)
    {
        return 0;
    }
    std::uint64_t result = 0;
    // Missing fields count as zero, so "10.14" packs as 10, 14, 0, 0, that is 10<<48 | 14<<32;
    // pieces beyond the fourth are ignored.
    for (std::size_t index = 0; index < 4; ++index)
    {
        std::uint64_t field = 0;
        if (index < pieces.size() && !ParseField(pieces[index], field))
        {
            return 0;
        }
        result = (result << 16) | field;
    }
    return result;
}

bool ProductDescription::IsOsSupported() const
{
    return IsOsSupported(Platform::SystemOsVersion());
}

bool ProductDescription::IsOsSupported(const Platform::IOsVersion& os) const
{
    const std::uint64_t current = StringVersionToInt(OsVersionText(os.Numbers()));
    // A system version that cannot be read as a version skips the range check and counts as
    // supported.
    if (current == 0)
    {
        return true;
    }
    bool supported =
        platformMinVersion.empty() || current >= StringVersionToInt(platformMinVersion);
    if (!platformMaxVersion.empty())
    {
        // The appended level makes the maximum inclusive of everything below
        // its last given level: 10.14 admits every 10.14.x.
        const std::uint64_t maximum =
            StringVersionToInt(platformMaxVersion + "." + std::to_string(kFieldLimit));
        supported = supported && current <= maximum;
    }
    return supported;
}

} // namespace Kestrova::UpdateManager
