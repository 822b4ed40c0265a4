#pragma once

#include "updatemanager/src/scanner/VersionFinder.h"

#include <string>

namespace Kestrova::UpdateManager
{

// Finds an application bundle (or any file system item) at a location and
// reads the bundle's version from its "Contents/Info.plist".
class FileVersionFinder : public VersionFinder
{
public:
    explicit FileVersionFinder(const std::string& location);

    // An item that exists but yields no version is found, and leaves
    // kUnknownVersion in version.
    bool Get(std::string& version, bool& found) const override;

    // Resolves a leading "<pf86>", "<pf64>", "<data>" or "<user>"
    // placeholder; any other text comes back unchanged.
    static std::string ReplaceKnownLocation(std::string location);

    const std::string& Path() const { return mPath; }

private:
    std::string mPath;
};

} // namespace Kestrova::UpdateManager
