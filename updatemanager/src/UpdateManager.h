#pragma once

#include "basictools/eventsystem.h"
#include "updatemanager/src/ProductModel.h"
#include "updatemanager/src/UpdateManagerEvent.h"
#include "updatemanager/src/UpdateStatus.h"
#include "updatemanager/src/scanner/Scanner.h"

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree_fwd.hpp>

#include <map>
#include <string>

namespace Kestrova::UpdateManager
{

class HttpResourceClient;

// The registry of products keyed by (SKU, type), with an alias table, and the
// status machine that drives every product through download and install.
// Everything runs on the thread that owns the manager; the download threads
// and the install thread are polled, never called back.
class UpdateManager : public EventSource<ProductListChangedEvent>,
                      public EventSource<ProductChangedEvent>,
                      public EventSource<DownloadProgressEvent>,
                      public EventSource<InstallFinishedEvent>
{
public:
    using ProductMap = std::map<ProductKey, ProductModel>;
    using AliasMap = std::map<ProductKey, ProductKey>;

    // The platform name put into every request for product information.
    static const std::string kNativePlatform;

    // One overload set per operation, so a listener of one event type can
    // register without naming the base.
    using EventSource<ProductListChangedEvent>::AddListener;
    using EventSource<ProductChangedEvent>::AddListener;
    using EventSource<DownloadProgressEvent>::AddListener;
    using EventSource<InstallFinishedEvent>::AddListener;
    using EventSource<ProductListChangedEvent>::RemoveListener;
    using EventSource<ProductChangedEvent>::RemoveListener;
    using EventSource<DownloadProgressEvent>::RemoveListener;
    using EventSource<InstallFinishedEvent>::RemoveListener;

    // definitionFile may be empty (no scanner definitions, no aliases); server
    // is a host with an optional port and no scheme. Contacts no server.
    UpdateManager(const std::string& definitionFile, const std::string& server,
                  const std::string& platform);
    // Ends the install thread before the products (and their download
    // threads) go, since it may still hold their installer records.
    ~UpdateManager() override;
    UpdateManager(const UpdateManager&) = delete;
    UpdateManager& operator=(const UpdateManager&) = delete;

    // Registry.
    void Init();
    void AddProduct(const std::string& sku, const std::string& type, const std::string& version);
    void AddProduct(const ProductKey& key, const std::string& version);
    bool AddProductAlias(const ProductKey& alias, const ProductKey& destination);
    void ParseAliases(const std::string& path);
    const ProductKey& GetAliasDest(const ProductKey& key) const;
    ProductKey GetAliasDest(ProductKey&& key) const;
    // Throws std::out_of_range when the resolved key is not registered.
    const ProductModel& GetProduct(const std::string& sku, const std::string& type) const;
    const ProductModel& GetProduct(const ProductKey& key) const;
    const ProductMap& GetProducts() const { return products; }
    void SetOnlineMode(bool online) { onlineMode = online; }
    bool SetDownloadDirectory(const std::string& directory);

    // Refresh.
    void Update();
    void Update(const std::string& sku, const std::string& type);
    void Update(const ProductKey& key);
    void LogData() const;

    // State processing and orchestration.
    void UpdateProductStatus(ProductMap::iterator first, ProductMap::iterator last);
    void UpdateProductStatus(ProductMap::iterator product);
    boost::filesystem::path GetOutputFileFromUrl(const std::string& url) const;
    void ProcessState();
    void ProcessCompletedInstallers();
    bool LaunchDownload(const ProductKey& key, bool force);
    bool LaunchDownload(const std::string& sku, const std::string& type, bool force);
    void LaunchDownload();
    bool StopDownload(const ProductKey& key, bool wait);
    bool StopDownload(const std::string& sku, const std::string& type, bool wait);
    bool CancelDownload(const ProductKey& key);
    bool CancelDownload(const std::string& sku, const std::string& type);
    bool IsDownloading(const ProductKey& key) const;
    bool IsDownloading(const std::string& sku, const std::string& type) const;
    bool LaunchInstall(const ProductKey& key, bool silent);
    bool LaunchInstall(const std::string& sku, const std::string& type, bool silent);

private:
    void ProcessProductInfo(const std::map<ProductKey, std::string>& versions);
    // Asks the server for one product; false when the server cannot be reached.
    bool RequestDescription(HttpResourceClient& client, const ProductKey& key,
                            const std::string& version, ProductModel& product);
    void RefreshRecord(const ProductKey& key, ProductModel& product);
    // Acts on the download worker's outcome; false leaves the product alone.
    bool ProcessDownloadState(const ProductKey& key, ProductModel& product);
    void ConfirmCompletedDownload(const ProductKey& key, ProductModel& product);
    bool CreateDownloadDirectory(const boost::filesystem::path& file) const;
    bool AddAliasEntry(const boost::property_tree::ptree& entry, std::size_t index);
    ProductMap::iterator FindProduct(const ProductKey& key);
    ProductMap::const_iterator FindProduct(const ProductKey& key) const;
    void NotifyProductChanged(const ProductKey& key);

    Scanner scanner;
    std::string server;
    ProductMap products;
    AliasMap aliases;
    std::string definitionFile;
    bool onlineMode = true;
    std::string platform;
    std::string downloadDirectory;
};

} // namespace Kestrova::UpdateManager
