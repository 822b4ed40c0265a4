/*
 * Builds a product record whose download worker is named by the given string; a copy shares that
 * worker instead of making a new one.
 */
#include "updatemanager/src/ProductModel.h"

namespace Kestrova::UpdateManager
{

ProductModel::ProductModel(const std::string& name)
    : downloader(std::make_shared<DownloaderBackgrounder>(name))
{
}

ProductModel::ProductModel(const ProductModel& other)
    : description(other.description), installer(other.installer), downloader(other.downloader)
{
}

} // namespace Kestrova::UpdateManager
