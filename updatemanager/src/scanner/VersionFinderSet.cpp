/*
 * Combines several finders into one. Get asks them in insertion order through the same version
 * string and stops at the first that reports a version.
 */
#include "updatemanager/src/scanner/VersionFinderSet.h"

#include "basictools/logger/CLog.h"

namespace Kestrova::UpdateManager
{

void VersionFinderSet::Add(std::unique_ptr<VersionFinder> finder)
{
    if (finder)
    {
        mFinders.push_back(std::move(finder));
    }
}

bool VersionFinderSet::Get(std::string& version, bool& found) const
{
    found = false;
    version = kUnknownVersion;
    for (const auto& finder : mFinders)
    {
        bool finderFound = false;
        const bool hasVersion = finder->Get(version, finderFound);
        // found stays true once any finder has seen the product. Only a set where none did, an
        // empty set included, is rewritten to kNotInstalled.
        found = found || finderFound;
        if (hasVersion)
        {
            return true;
        }
    }
    if (!found)
    {
        version = kNotInstalled;
    }
    CSingleton<CLog>::getInstance()->buildLog("update_manager", ELogLevel::debug,
                                              "VersionFinderSet: Didn't find any version number.");
    return false;
}

} // namespace Kestrova::UpdateManager
