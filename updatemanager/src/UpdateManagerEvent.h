#pragma once

#include <string>

namespace Kestrova::UpdateManager
{

// The set of products or their statuses changed after a status pass.
struct ProductListChangedEvent
{
};

// The product with this key changed.
struct ProductChangedEvent
{
    std::string sku;
    std::string type;
};

// progress is a fraction from 0 to 1 while downloading; the one event that
// announces a completed download carries 100.0 and done.
struct DownloadProgressEvent
{
    std::string sku;
    std::string type;
    double progress = 0.0;
    bool done = false;
};

struct InstallFinishedEvent
{
    std::string sku;
    std::string type;
    bool success = false;
};

} // namespace Kestrova::UpdateManager
