#pragma once

#include "updatemanager/src/scanner/VersionFinder.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace Kestrova::UpdateManager
{

// The ordered finders of one product, asked in insertion order until one
// reads a version.
class VersionFinderSet : public VersionFinder
{
public:
    void Add(std::unique_ptr<VersionFinder> finder);
    std::size_t Size() const { return mFinders.size(); }

    // Leaves a version (true), kUnknownVersion when some finder found the
    // product without a version, or kNotInstalled (also for an empty set).
    bool Get(std::string& version, bool& found) const override;

private:
    std::vector<std::unique_ptr<VersionFinder>> mFinders;
};

} // namespace Kestrova::UpdateManager
