#pragma once

#include <string>

namespace Kestrova
{

// Process-wide configuration paths, created through CSingleton<Resources>.
class Resources
{
public:
    Resources();
    virtual ~Resources() = default;

    std::string mProgramDataPath;
    std::string mProductName;
    // Where the product description writes its temporary files; nothing in
    // the updater sets it, tests may.
    std::string mResourcesFolder;

    // The file name of an executable path without its last extension.
    static std::string ProductNameFromPath(const std::string& executablePath);
};

} // namespace Kestrova
