#pragma once

#include "platform/IOsVersion.h"
#include "updatemanager/src/UpdateStatus.h"

#include <cstdint>
#include <set>
#include <string>

namespace Kestrova::UpdateManager
{

// What the manager knows about one product's latest version, with the
// product's key and its installed version.
class ProductDescription
{
public:
    ProductDescription() = default;
    ProductDescription(const ProductDescription& other) = default;
    ProductDescription(ProductDescription&& other) = default;
    ProductDescription& operator=(const ProductDescription& other) = default;
    ProductDescription& operator=(ProductDescription&& other) = default;
    ~ProductDescription() = default;

    // A.B.C.D as four 16-bit fields of one integer, so that integers compare
    // like versions; 0 for a text that is not a version.
    static std::uint64_t StringVersionToInt(const std::string& version);

    // Whether the running system lies within the supported OS range.
    bool IsOsSupported() const;
    bool IsOsSupported(const Platform::IOsVersion& os) const;

    std::string localVersion;
    std::string name;
    std::string sku;
    std::string type;
    std::string version;
    std::string permalink;
    std::string productPage;
    std::string releaseNotes;
    std::string platformMinVersion;
    std::string platformMaxVersion;
    std::string platformDisplayVersion;
    std::uint64_t size = 0;
    std::string checksum;
    std::set<ProductKey> aliases;
};

} // namespace Kestrova::UpdateManager
