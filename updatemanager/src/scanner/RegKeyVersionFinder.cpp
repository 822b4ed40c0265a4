/*
 * Holds the parts of one registry rule; a lookup sets found to false, writes no version and
 * returns false.
 */
#include "updatemanager/src/scanner/RegKeyVersionFinder.h"

namespace Kestrova::UpdateManager
{

RegKeyVersionFinder::RegKeyVersionFinder(const std::wstring& key, const std::wstring& valueName,
                                         const std::wstring& qualifier)
    : mValueName(valueName), mQualifier(qualifier)
{
    // Example: L"Software\\Vendor\\App" gives the key path L"Software\\Vendor" and the key name
    // L"App". Forward slashes and backslashes both split.
    const auto separator = key.find_last_of(L"/\\");
    if (separator == std::wstring::npos)
    {
        mKeyPath = key;
        mKeyName = key;
    }
    else
    {
        mKeyPath = key.substr(0, separator);
        mKeyName = key.substr(separator + 1);
    }
}

bool RegKeyVersionFinder::Get(std::string& /*version*/, bool& found) const
{
    found = false;
    return false;
}

} // namespace Kestrova::UpdateManager
