#pragma once

#include "updatemanager/src/resources/HttpClient.h"

#include <boost/property_tree/ptree.hpp>

#include <functional>
#include <string>

namespace Kestrova::UpdateManager
{

// Fetches a JSON document. After Get, the accessors of HttpClient describe
// the request that Get made (GetResult above all).
class HttpResourceClient : public HttpClient
{
public:
    using ProgressCallback = std::function<void(double)>;

    // True only when the whole body arrived and parsed; on false the tree is
    // left as it was. A given callback receives GetProgress after each Read.
    bool Get(const std::string& url, boost::property_tree::ptree& tree,
             const ProgressCallback& progress = nullptr);
};

} // namespace Kestrova::UpdateManager
