#pragma once

#include <string>

namespace Kestrova::UpdateManager
{

// Answers whether one product is present on this machine and at which
// version.
class VersionFinder
{
public:
    // Present, but no finder could read its version.
    static const std::string kUnknownVersion;
    // No finder found the product.
    static const std::string kNotInstalled;

    virtual ~VersionFinder() = default;

    // Returns true when it wrote a version into version; found tells whether
    // the product is present, with or without a readable version.
    virtual bool Get(std::string& version, bool& found) const = 0;
};

} // namespace Kestrova::UpdateManager
