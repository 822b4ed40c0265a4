#pragma once

#include "updatemanager/src/UpdateStatus.h"
#include "updatemanager/src/scanner/VersionFinderSet.h"

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree_fwd.hpp>

#include <map>
#include <string>
#include <utility>

namespace Kestrova::UpdateManager
{

// Finds which of the products named in a definition file are installed, and
// at which version. Every scanned product has the type "soft".
class Scanner
{
public:
    using ScanResult = std::map<ProductKey, std::string>;
    using ScanEntry = std::pair<ProductKey, std::string>;

    // An empty path means no definition file: nothing is defined.
    explicit Scanner(boost::filesystem::path definitionFile);

    // Reads the "scanner" section of the definition file. False when the file
    // is missing or is not JSON; true otherwise, even without a "scanner".
    bool Load(const boost::filesystem::path& definitionFile);

    // Turns the rules into finders appended to the SKU's set, which exists
    // afterwards even when no rule was usable.
    void AddProduct(const std::string& sku, const boost::property_tree::ptree& rules);

    bool IsInitialized() const { return mInitialized; }
    bool HasDefinition(const std::string& sku) const;

    // (sku, "soft") with a version, "unknown" or "not_installed".
    ScanEntry Scan(const std::string& sku) const;

    // Every defined SKU, in ascending byte order.
    ScanResult Scan() const;

private:
    void AddRule(VersionFinderSet& finders, const std::string& kind,
                 const boost::property_tree::ptree& value);

    std::map<std::string, VersionFinderSet> mDefinitions;
    bool mInitialized = false;
};

} // namespace Kestrova::UpdateManager
