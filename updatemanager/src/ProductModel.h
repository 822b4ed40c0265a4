#pragma once

#include "updatemanager/src/resources/Downloader.h"
#include "updatemanager/src/resources/Installer.h"
#include "updatemanager/src/resources/ProductDescription.h"

#include <memory>
#include <string>

namespace Kestrova::UpdateManager
{

// The manager's record of one product. Copies share the download worker, so
// the product's download thread lives until the last copy goes.
class ProductModel
{
public:
    // name identifies the product to its download thread ("type/SKU").
    explicit ProductModel(const std::string& name);
    ProductModel(const ProductModel& other);
    ProductModel& operator=(const ProductModel& other) = default;
    ~ProductModel() = default;

    ProductDescription description;
    // Its status is the product's status; the record keeps no other.
    Installer installer;
    std::shared_ptr<DownloaderBackgrounder> downloader;
};

} // namespace Kestrova::UpdateManager
