/*
 * Locates a file system item from a location that may begin with a placeholder, and reads a bundle
 * version from its Info.plist. The constructor resolves the placeholder once. Get checks that the
 * item exists, then reads the version and logs it.
 */
#include "updatemanager/src/scanner/FileVersionFinder.h"

#include "basictools/PlistReader.h"
#include "basictools/logger/CLog.h"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <cstdlib>

namespace Kestrova::UpdateManager
{

namespace
{

std::string UserFolder()
{
    // With HOME set to "/Users/a" this becomes "/Users/a/"; without HOME the text stays "~/".
    std::string folder = "~/";
    if (const char* home = std::getenv("HOME"))
    {
        folder.replace(0, 1, home);
    }
    return folder;
}

} // namespace

FileVersionFinder::FileVersionFinder(const std::string& location)
    : mPath(ReplaceKnownLocation(location))
{
}

std::string FileVersionFinder::ReplaceKnownLocation(std::string location)
{
    const auto close = location.find('>');
    // The placeholder must open the text, and it ends at the first '>'.
    if (location.empty() || location.front() != '<' || close == std::string::npos)
    {
        return location;
    }
    const std::string placeholder = location.substr(0, close + 1);
    std::string replacement;
    if (placeholder == "<pf86>" || placeholder == "<pf64>")
    {
        // These placeholders vanish, so "<pf64>/Applications/X.app" becomes "/Applications/X.app".
        replacement = "";
    }
    else if (placeholder == "<data>")
    {
        replacement = "/Library/";
    }
    else if (placeholder == "<user>")
    {
        replacement = UserFolder();
    }
    else
    {
        return location;
    }
    return replacement + location.substr(close + 1);
}

bool FileVersionFinder::Get(std::string& version, bool& found) const
{
    const boost::filesystem::path item(mPath);
    boost::system::error_code error;
    // An existence check that reports an error counts as not found.
    found = boost::filesystem::exists(item, error) && !error;
    if (!found)
    {
        return false;
    }
    const PlistReader reader(item / "Contents" / "Info.plist");
    const std::string bundleVersion =
        reader.HasRootDictionary() ? reader.GetBundleVersion() : std::string();
    // A missing root dictionary and an empty bundle version lead to the same result.
    if (bundleVersion.empty())
    {
        version = kUnknownVersion;
        return false;
    }
    version = bundleVersion;
    CSingleton<CLog>::getInstance()->buildLog("update_manager", ELogLevel::debug,
                                              "FileVersion: Found version ", version, " for item ",
                                              item);
    return true;
}

} // namespace Kestrova::UpdateManager
