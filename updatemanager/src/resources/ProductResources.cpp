/*
 * Checks the resources server's answer envelope and keeps the first resource as the product's
 * properties, and can print a property tree for diagnosis. Init alone sets the validity flag, and
 * the constructor just calls it.
 */
#include "updatemanager/src/resources/ProductResources.h"

#include "basictools/logger/CLog.h"

#include <iostream>

namespace Kestrova::UpdateManager
{

std::string ProductResources::CreatePath(const std::string& sku, const std::string& productType,
                                         const std::string& platform, const std::string& version)
{
    return "/api/resources/" + productType + "/" + sku + "/" + platform + "/" + version;
}

ProductResources::ProductResources(const boost::property_tree::ptree& answer)
{
    Init(answer);
}

void ProductResources::Init(const boost::property_tree::ptree& answer)
{
    auto* log = CSingleton<CLog>::getInstance();
    // Reset first so a reused object never keeps an earlier answer's properties or validity.
    mValid = false;
    mProductProperties.clear();
    try
    {
        // A missing or non-integer "total", or a missing "resources", throws and is logged below,
        // leaving the object invalid.
        const int total = answer.get<int>("total");
        const boost::property_tree::ptree resources = answer.get_child("resources");
        const auto count = resources.size();
        // An empty list is reported as such whatever "total" claims.
        if (count == 0)
        {
            log->buildLog("update_manager", ELogLevel::warning, "Resource is empty");
        }
        else if (total >= 0 && count == static_cast<std::size_t>(total))
        {
            mValid = true;
            mProductProperties = resources.front().second;
        }
        else
        {
            log->buildLog("update_manager", ELogLevel::error, "Invalid resources: ", "got ", count,
                          " while ", "total indicates ", total);
        }
    }
    catch (const std::exception& e)
    {
        log->buildLog("update_manager", ELogLevel::error, "Error in resource parsing: ", e.what());
    }
    catch (...)
    {
        log->buildLog("update_manager", ELogLevel::error, "Unknown error in resource parsing");
    }
}

void ProductResources::Show() const
{
    Show("", mProductProperties, 0);
}

void ProductResources::Show(const std::string& name, const boost::property_tree::ptree& node,
                            int depth) const
{
    // Each level adds one space of indent; a node prints as "+name : value {", then its children,
    // then "}", and the root has an empty name.
    const std::string indent(static_cast<std::size_t>(depth), ' ');
    std::cout << indent << "+" << name << " : " << node.data() << " {\n";
    for (const auto& child : node)
    {
        Show(child.first, child.second, depth + 1);
    }
    std::cout << indent << "}\n";
}

} // namespace Kestrova::UpdateManager
