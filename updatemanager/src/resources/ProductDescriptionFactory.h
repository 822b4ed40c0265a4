#pragma once

#include "updatemanager/src/resources/ProductDescription.h"

#include <boost/property_tree/ptree_fwd.hpp>

#include <string>

namespace Kestrova::UpdateManager
{

// Builds a ProductDescription from the product's entry in the resources
// server's answer. Stateless: one instance per refresh is enough.
class ProductDescriptionFactory
{
public:
    virtual ~ProductDescriptionFactory() = default;

    // Fills description from entry and returns true, or logs why and returns
    // false; after false the description must be discarded.
    virtual bool Create(const std::string& sku, const std::string& type,
                        const std::string& localVersion, const boost::property_tree::ptree& entry,
                        ProductDescription& description) const;
};

} // namespace Kestrova::UpdateManager
