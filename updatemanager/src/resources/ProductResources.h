#pragma once

#include <boost/property_tree/ptree.hpp>

#include <string>

namespace Kestrova::UpdateManager
{

// The resources server's answer for one product: the envelope ("total",
// "resources") is validated and the first resource, the description of the
// latest version, is kept.
class ProductResources
{
public:
    static std::string CreatePath(const std::string& sku, const std::string& productType,
                                  const std::string& platform, const std::string& version);

    explicit ProductResources(const boost::property_tree::ptree& answer);

    // Validates the envelope; logs and keeps the object invalid on any fault.
    void Init(const boost::property_tree::ptree& answer);

    bool IsValidResources() const { return mValid; }
    const boost::property_tree::ptree& GetProductProperties() const { return mProductProperties; }

    // Diagnostic dump of the product properties to standard output.
    void Show() const;
    void Show(const std::string& name, const boost::property_tree::ptree& node, int depth) const;

private:
    bool mValid = false;
    boost::property_tree::ptree mProductProperties;
};

} // namespace Kestrova::UpdateManager
