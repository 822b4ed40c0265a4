/*
 * Keeps the product records in a map keyed by (sku, type) and drives each record's installer
 * status through download and install. Update and AddProduct fill descriptions through
 * ProcessProductInfo, from local versions and, while online, from the resources server.
 * RefreshRecord then derives file paths and statuses, and listeners get events. ProcessState is
 * the polling step: it reads each download worker's state and moves statuses forward.
 * ProcessCompletedInstallers takes results from the install thread singleton. FindProduct resolves
 * aliases, so an alias key reaches its destination's record.
 */
#include "updatemanager/src/UpdateManager.h"

#include "basictools/CSingleton.h"
#include "basictools/CTiming.h"
#include "basictools/logger/CLog.h"
#include "updatemanager/src/resources/HttpResourceClient.h"
#include "updatemanager/src/resources/InstallThread.h"
#include "updatemanager/src/resources/ProductDescriptionFactory.h"
#include "updatemanager/src/resources/ProductResources.h"

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace fs = boost::filesystem;

namespace Kestrova::UpdateManager
{

namespace
{

// Log category for every message of this file; LogData checks its debug level before building its
// dump.
const char* const kCategory = "update_manager";
// Version name put in every description request, so a description always speaks of the newest
// release for the platform.
const std::string kLatestVersion = "latest";

// Forwards any number of values to the logger singleton under kCategory at the given level.
template <typename... Values> void Log(ELogLevel level, const Values&... values)
{
    CSingleton<CLog>::getInstance()->buildLog(kCategory, level, values...);
}

// A status pass leaves the download URL and file of these alone: a worker or
// the install thread may be using them.
bool IsBusy(UpdateStatus status)
{
    return status == kDownloadInProgress || status == kDownloadPaused ||
           status == kInstallerStart || status == kInstallInProgress;
}

// Statuses during which SetDownloadDirectory refuses a new directory. A paused download does not
// block the change, but IsBusy keeps its old URL and file during the status pass that follows.
bool BlocksDirectoryChange(UpdateStatus status)
{
    return status == kDownloadInProgress || status == kInstallerStart ||
           status == kInstallInProgress;
}

// LaunchDownload starts a worker from these statuses without force: an update is needed, or an
// earlier download was paused or failed.
bool IsLaunchable(UpdateStatus status)
{
    return status == kUpdateNeeded || status == kDownloadPaused || status == kDownloadError;
}

// The text after the last "/" of a URL, or the whole URL without one.
std::string LastSegment(const std::string& url)
{
    const auto slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

// A URL whose last segment is empty, "." or ".." would make the download file
// the download directory itself or its parent.
bool NamesAFile(const std::string& url)
{
    const std::string name = LastSegment(url);
    return !name.empty() && name != "." && name != "..";
}

void MarkUnsupportedOs(const ProductDescription& description, Installer& installer)
{
    // Only a record still at kUpdateNeeded becomes kOsNotSupported, so a download or install under
    // way keeps its status.
    if (installer.GetStatus() == kUpdateNeeded && !description.IsOsSupported())
    {
        installer.SetStatus(kOsNotSupported);
    }
}

} // namespace

const std::string UpdateManager::kNativePlatform = "mac";

// Only stores its arguments and sets the download directory; no scan or request runs until Init or
// Update.
UpdateManager::UpdateManager(const std::string& definitionFilePath, const std::string& serverHost,
                             const std::string& platformName)
    : scanner(definitionFilePath), server(serverHost), definitionFile(definitionFilePath),
      platform(platformName)
{
    Log(ELogLevel::info, " Initialize UpdateManager");
    downloadDirectory = "~/Downloads/";
    // A leading "~" is replaced by HOME: with HOME "/Users/a" the directory is
    // "/Users/a/Downloads/". Without HOME the literal "~/Downloads/" stays.
    const char* home = std::getenv("HOME");
    if (!downloadDirectory.empty() && downloadDirectory.front() == '~' && home != nullptr)
    {
        downloadDirectory.replace(0, 1, home);
    }
}

UpdateManager::~UpdateManager()
{
    Log(ELogLevel::info, " Terminate UpdateManager");
    CSingleton<InstallThread>::destroyInstance();
}

// ---------------------------------------------------------------- registry

void UpdateManager::Init()
{
    // Init is a full refresh: scan, describe, parse aliases, then compute every status.
    Update();
}

void UpdateManager::AddProduct(const std::string& sku, const std::string& type,
                               const std::string& version)
{
    AddProduct(ProductKey(sku, type), version);
}

void UpdateManager::AddProduct(const ProductKey& key, const std::string& version)
{
    // The key is used as given, not resolved through aliases. Only this record's status is
    // recomputed afterwards.
    ProcessProductInfo({{key, version}});
    UpdateProductStatus(products.find(key));
}

bool UpdateManager::AddProductAlias(const ProductKey& alias, const ProductKey& destination)
{
    // An alias may not shadow a registered product. An alias already mapped elsewhere is remapped,
    // since the assignment below overwrites it.
    if (products.count(alias) != 0)
    {
        Log(ELogLevel::error, "Can't add alias (", alias.first, ",", alias.second,
            ") : product already exists.");
        return false;
    }
    // The destination is looked up directly, not through aliases, so an alias cannot point at
    // another alias.
    const auto found = products.find(destination);
    if (found == products.end())
    {
        Log(ELogLevel::error, "Can't add alias (", alias.first, ",", alias.second,
            ") : destination (", destination.first, ",", destination.second, ") doesn't exist.");
        return false;
    }
    // The destination's description lists its aliases as well, beside the manager's alias map used
    // for lookups.
    found->second.description.aliases.insert(alias);
    aliases[alias] = destination;
    return true;
}

void UpdateManager::ParseAliases(const std::string& path)
{
    // No path means no aliases. A missing file is only a warning and a malformed one an error; in
    // each case the aliases already registered stay.
    if (path.empty())
    {
        return;
    }
    boost::system::error_code error;
    if (!fs::exists(path, error) || error)
    {
        Log(ELogLevel::warning, "Could not find alias definition file: ", path);
        return;
    }
    boost::property_tree::ptree tree;
    try
    {
        boost::property_tree::read_json(path, tree);
    }
    catch (const boost::property_tree::json_parser_error& exception)
    {
        Log(ELogLevel::error, " Caught exception while parsing json file ", path, ": ",
            exception.what());
        return;
    }
    // A file without an "aliases" child adds nothing.
    const auto entries = tree.get_child_optional("aliases");
    if (!entries)
    {
        return;
    }
    // Positions count from 1 and include skipped entries, so a warning names the entry's place in
    // the file.
    std::size_t position = 0;
    for (const auto& entry : *entries)
    {
        AddAliasEntry(entry.second, ++position);
    }
}

// An entry without "alias" or "sku" cannot name a key: it is skipped so that
// the entries after it still count.
bool UpdateManager::AddAliasEntry(const boost::property_tree::ptree& entry, std::size_t position)
{
    const auto alias = entry.get_optional<std::string>("alias");
    const auto sku = entry.get_optional<std::string>("sku");
    if (!alias || !sku)
    {
        const char* missing = !alias && !sku ? "\"alias\" and \"sku\" are missing"
                              : !alias       ? "\"alias\" is missing"
                                             : "\"sku\" is missing";
        Log(ELogLevel::warning, "Skipping alias definition ", position, ": ", missing);
        return false;
    }
    // Both types default to "soft": {"alias":"x","sku":"y"} maps ("x","soft") to ("y","soft"). A
    // refusal by AddProductAlias is logged there and returned as false.
    return AddProductAlias(ProductKey(*alias, entry.get<std::string>("alias_type", "soft")),
                           ProductKey(*sku, entry.get<std::string>("sku_type", "soft")));
}

const ProductKey& UpdateManager::GetAliasDest(const ProductKey& key) const
{
    // Returns the argument itself when it is no alias, so the reference must not outlive the
    // caller's key.
    const auto found = aliases.find(key);
    return found == aliases.end() ? key : found->second;
}

ProductKey UpdateManager::GetAliasDest(ProductKey&& key) const
{
    const auto found = aliases.find(key);
    if (found == aliases.end())
    {
        // Moves the caller's key out when it is no alias, which saves a copy.
        return std::move(key);
    }
    return found->second;
}

UpdateManager::ProductMap::iterator UpdateManager::FindProduct(const ProductKey& key)
{
    // One level of alias is resolved before the products map is searched.
    return products.find(GetAliasDest(key));
}

UpdateManager::ProductMap::const_iterator UpdateManager::FindProduct(const ProductKey& key) const
{
    return products.find(GetAliasDest(key));
}

const ProductModel& UpdateManager::GetProduct(const std::string& sku, const std::string& type) const
{
    return GetProduct(ProductKey(sku, type));
}

const ProductModel& UpdateManager::GetProduct(const ProductKey& key) const
{
    const auto found = FindProduct(key);
    if (found == products.end())
    {
        // An unknown key throws std::out_of_range, as map::at would, instead of returning an empty
        // record.
        throw std::out_of_range("map::at:  key not found");
    }
    return found->second;
}

bool UpdateManager::SetDownloadDirectory(const std::string& directory)
{
    // The same directory needs nothing done and counts as success.
    if (directory == downloadDirectory)
    {
        return true;
    }
    // The change is refused while any product downloads or installs, because those use a file path
    // in the current directory.
    const bool blocked =
        std::any_of(products.begin(), products.end(),
                    [](const auto& product)
                    { return BlocksDirectoryChange(product.second.installer.GetStatus()); });
    if (blocked)
    {
        return false;
    }
    downloadDirectory = directory;
    // Every record is recomputed so idle ones get file paths under the new directory.
    UpdateProductStatus(products.begin(), products.end());
    return true;
}

// ----------------------------------------------------------------- refresh

void UpdateManager::Update()
{
    Log(ELogLevel::info, "Create update manager data");
    // Descriptions come first and aliases second, because an alias needs its destination
    // registered. Statuses are computed last.
    ProcessProductInfo(scanner.Scan());
    if (!definitionFile.empty())
    {
        ParseAliases(definitionFile);
    }
    UpdateProductStatus(products.begin(), products.end());
}

void UpdateManager::Update(const std::string& sku, const std::string& type)
{
    Update(ProductKey(sku, type));
}

void UpdateManager::Update(const ProductKey& key)
{
    // The alias is resolved first, so the real record is refreshed.
    const ProductKey resolved = GetAliasDest(key);
    std::map<ProductKey, std::string> versions;
    const auto found = products.find(resolved);
    // Only soft products are scanned again. Other types reuse the stored local version, and an
    // unknown non-soft key adds nothing.
    if (resolved.second == ProductType::kSoft)
    {
        versions.insert(scanner.Scan(resolved.first));
    }
    else if (found != products.end())
    {
        versions.emplace(resolved, found->second.description.localVersion);
    }
    ProcessProductInfo(versions);
    // Looked up again because ProcessProductInfo may just have created the record.
    const auto registered = products.find(resolved);
    if (registered != products.end())
    {
        UpdateProductStatus(registered);
    }
}

void UpdateManager::ProcessProductInfo(const std::map<ProductKey, std::string>& versions)
{
    CTiming timing("ProcessProductInfo", true);
    Log(ELogLevel::info, " Getting descriptions for all products");
    // A local copy: after one connection error the rest of this batch gets local data only, yet
    // the next call tries the server again.
    bool online = onlineMode;
    HttpResourceClient client;
    for (const auto& [key, version] : versions)
    {
        // try_emplace builds a new record, with a worker named "type/sku" (e.g. "soft/abc"), only
        // for a new key. An existing record keeps its installer and worker.
        auto product = products.try_emplace(key, key.second + "/" + key.first).first;
        ProductDescription& description = product->second.description;
        // Set even when offline or when the request fails, so every record in the batch carries
        // its key and local version.
        description.sku = key.first;
        description.type = key.second;
        description.localVersion = version;
        if (online)
        {
            online = RequestDescription(client, key, version, product->second);
        }
    }
}

// Returns whether the server still counts as reachable. Only a connection error gives false; a bad
// answer, invalid resources or a rejected description keep the old description and return true.
bool UpdateManager::RequestDescription(HttpResourceClient& client, const ProductKey& key,
                                       const std::string& version, ProductModel& product)
{
    const std::string& sku = key.first;
    const std::string url =
        server + ProductResources::CreatePath(sku, key.second, platform, kLatestVersion);
    boost::property_tree::ptree answer;
    if (!client.Get(url, answer))
    {
        if (client.GetResult() == HttpResult::ConnectionError)
        {
            Log(ELogLevel::error, " Could not connect to resources server.");
            return false;
        }
        Log(ELogLevel::error, " Could not get product information for ", sku,
            ": invalid response (no response or invalid json format");
        return true;
    }
    const ProductResources resources(answer);
    if (!resources.IsValidResources())
    {
        Log(ELogLevel::warning, " Could not get product information for ", sku,
            ": invalid resource data");
        return true;
    }
    const boost::property_tree::ptree properties = resources.GetProductProperties();
    ProductDescription fresh;
    const ProductDescriptionFactory factory;
    // The description is replaced only when the factory succeeds, so partial data does not
    // overwrite a good description.
    if (factory.Create(sku, key.second, version, properties, fresh))
    {
        product.description = std::move(fresh);
    }
    else
    {
        Log(ELogLevel::warning, " Could not get product information for ", sku,
            ": invalid description data");
    }
    return true;
}

void UpdateManager::LogData() const
{
    // Skips building the long message when debug logging is off for the category.
    if (!CSingleton<CLog>::getInstance()->isLogEnabled(kCategory, ELogLevel::debug))
    {
        return;
    }
    Log(ELogLevel::debug, "  Local computed data:");
    for (const auto& [key, product] : products)
    {
        const ProductDescription& description = product.description;
        Log(ELogLevel::debug, "Data for ", description.name, ":",
            "\n  URL:            ", description.permalink, "\n  SKU:            ", description.sku,
            "\n  Type:           ", description.type,
            "\n  Local version:  ", description.localVersion,
            "\n  Latest Version: ", description.version,
            "\n  Installer File: ", product.installer.GetFile(),
            "\n  Status:         ", ToString(product.installer.GetStatus()));
    }
}

// ------------------------------------------------------- state processing

void UpdateManager::UpdateProductStatus(ProductMap::iterator first, ProductMap::iterator last)
{
    // Each record in the range is refreshed, then one log dump and one list-changed event follow
    // for the whole range, even an empty one.
    for (auto product = first; product != last; ++product)
    {
        RefreshRecord(product->first, product->second);
    }
    LogData();
    EventSource<ProductListChangedEvent>::NotifyListeners(ProductListChangedEvent{});
}

void UpdateManager::UpdateProductStatus(ProductMap::iterator product)
{
    // For end() the range is empty, so an unknown product still gets the log dump and the list
    // event.
    UpdateProductStatus(product, product == products.end() ? product : std::next(product));
}

void UpdateManager::RefreshRecord(const ProductKey& key, ProductModel& product)
{
    // The first call for a record initialises its installer at kUnknown and notifies listeners.
    // Later calls move the URL and file only for a record that is not busy, then recompute the
    // status from the versions.
    const ProductDescription& description = product.description;
    Installer& installer = product.installer;
    // Example: directory "/Users/a/Downloads/" and URL ".../setup.dmg" give
    // "/Users/a/Downloads/setup.dmg".
    const fs::path file = GetOutputFileFromUrl(description.permalink);
    if (!installer.IsInitialized())
    {
        installer.Init(description.permalink, file, kUnknown, description.localVersion,
                       description.version);
        MarkUnsupportedOs(description, installer);
        NotifyProductChanged(key);
        return;
    }
    // A new server permalink or a new download directory both count as a move.
    const bool moved = description.permalink != installer.GetDownloadURL() ||
                       file != fs::path(installer.GetFile());
    if (moved && !IsBusy(installer.GetStatus()))
    {
        installer.SetURLAndFile(description.permalink, file);
    }
    // Recomputed in every case, busy or not, from the local and latest versions.
    installer.ComputeStatus(description.localVersion, description.version);
    MarkUnsupportedOs(description, installer);
}

fs::path UpdateManager::GetOutputFileFromUrl(const std::string& url) const
{
    return fs::path(downloadDirectory) / LastSegment(url);
}

void UpdateManager::ProcessState()
{
    // Each record is advanced once per call according to its status; a status change is logged and
    // notified.
    for (auto& [key, product] : products)
    {
        Installer& installer = product.installer;
        const UpdateStatus old = installer.GetStatus();
        switch (old)
        {
        case kDownloadInProgress:
            if (!ProcessDownloadState(key, product))
            {
                // An unknown worker state skips the change check for this record.
                continue;
            }
            break;
        case kDownloadPaused:
        case kInstallerAvailable:
            // Recomputed on every pass, so these statuses can change without any worker event.
            installer.ComputeStatus(product.description.localVersion, product.description.version);
            break;
        case kInstallerStart:
            // Set to in progress before StartInstall, so the next pass does not start the install
            // again.
            installer.SetStatus(kInstallInProgress);
            installer.StartInstall();
            break;
        case kInstallComplete:
            // Notified on every pass for as long as the record stays complete.
            NotifyProductChanged(key);
            break;
        case kOsNotSupported:
            // Unsupported products skip the change check too.
            continue;
        default:
            break;
        }
        const UpdateStatus now = installer.GetStatus();
        if (now != old)
        {
            Log(ELogLevel::info, "State for product ", product.description.sku, " (",
                product.description.type, ") switch from ", ToString(old), " to ", ToString(now));
            NotifyProductChanged(key);
        }
    }
}

bool UpdateManager::ProcessDownloadState(const ProductKey& key, ProductModel& product)
{
    using State = DownloaderBackgrounder::DownloadState;
    // The state is read once, so the switch and its events see the same value.
    const State state = product.downloader->state;
    // The switch is on int so that the unnamed value 3 can be matched. Any other unknown value
    // returns false.
    switch (static_cast<int>(state))
    {
    case State::Idle:
        // Idle and Downloading leave the status at kDownloadInProgress; Downloading also reports
        // progress.
        return true;
    case State::Downloading:
        EventSource<DownloadProgressEvent>::NotifyListeners(
            DownloadProgressEvent{key.first, key.second, product.downloader->progress, false});
        return true;
    case State::Paused:
    case 3: // never set by the worker; read as a pause
        product.installer.SetStatus(kDownloadPaused);
        return true;
    case State::Completed:
        ConfirmCompletedDownload(key, product);
        return true;
    case State::Error:
        product.installer.SetStatus(kDownloadError);
        return true;
    default:
        return false;
    }
}

// A download that cannot be recorded as verified would not survive a restart
// and must not be installed as if it had been: it counts as failed.
void UpdateManager::ConfirmCompletedDownload(const ProductKey& key, ProductModel& product)
{
    Installer& installer = product.installer;
    const ProductDescription& description = product.description;
    // Confirmed with the worker's checksum; a failure marks the download as failed.
    if (!installer.ConfirmDownload(product.downloader->checksum))
    {
        Log(ELogLevel::error, " Could not confirm the download of ", description.name, " (",
            description.type, "/", description.sku, ")");
        installer.SetStatus(kDownloadError);
        return;
    }
    // The status is set before the final progress event, so listeners reacting to 100 % see an
    // available installer.
    installer.SetStatus(kInstallerAvailable);
    EventSource<DownloadProgressEvent>::NotifyListeners(
        DownloadProgressEvent{key.first, key.second, 100.0, true});
    // The description moved on while this file downloaded. The status is no longer busy now, so
    // Update lets RefreshRecord point the installer at the new URL and file.
    if (description.permalink != installer.GetDownloadURL())
    {
        Update(key);
    }
}

void UpdateManager::ProcessCompletedInstallers()
{
    // At most one finished installer is handled per call.
    InstallThread* thread = CSingleton<InstallThread>::getInstance();
    if (!thread->HasOutputCommand())
    {
        return;
    }
    const Installer* finished = thread->PopOutputCommand();
    if (finished == nullptr)
    {
        return;
    }
    const fs::path finishedFile(finished->GetFile());
    // The owner is matched by installer file path, not by key.
    const auto owner =
        std::find_if(products.begin(), products.end(),
                     [&](const auto& product)
                     { return fs::path(product.second.installer.GetFile()) == finishedFile; });
    if (owner == products.end())
    {
        Log(ELogLevel::error, " Could not find product information for ", finished->GetFile(),
            " to process completed installer");
        return;
    }
    const UpdateStatus result = finished->GetStatus();
    const ProductDescription& description = owner->second.description;
    Log(ELogLevel::info, "Installation of ", description.name, finished->GetFile(),
        " complete with status ", ToString(result));

    // The key is rebuilt from the description, and Update rescans it so the local version shows
    // the install.
    const ProductKey key(description.sku, description.type);
    NotifyProductChanged(key);
    Update(key);

    const auto refreshed = FindProduct(key);
    if (refreshed == products.end())
    {
        Log(ELogLevel::error, "Product '", key.first, "' disapeared after install.");
        EventSource<InstallFinishedEvent>::NotifyListeners(
            InstallFinishedEvent{key.first, key.second, false});
        return;
    }
    // Success needs both kInstallComplete from the install thread and kUpToDate after the rescan.
    // A complete installer whose product still scans at the old version counts as failed.
    const bool success =
        result == kInstallComplete && refreshed->second.installer.GetStatus() == kUpToDate;
    EventSource<InstallFinishedEvent>::NotifyListeners(
        InstallFinishedEvent{key.first, key.second, success});
    Log(ELogLevel::notice, "Install of product '", key.second, "/", key.first, "' ",
        success ? "succeeded" : "failed or was cancelled");
}

bool UpdateManager::LaunchDownload(const std::string& sku, const std::string& type, bool force)
{
    return LaunchDownload(ProductKey(sku, type), force);
}

void UpdateManager::LaunchDownload()
{
    // Tries every product without force; a product that is not launchable only logs a warning.
    for (const auto& product : products)
    {
        LaunchDownload(product.first, false);
    }
}

bool UpdateManager::LaunchDownload(const ProductKey& key, bool force)
{
    // Returns false for an unknown product, a URL naming no file, a non-launchable status without
    // force, or a directory that cannot be created.
    const auto found = FindProduct(key);
    if (found == products.end())
    {
        Log(ELogLevel::error, "Could not find product info for ", key.first,
            " while launching download");
        return false;
    }
    ProductModel& product = found->second;
    const ProductDescription& description = product.description;
    Installer& installer = product.installer;
    if (!NamesAFile(installer.GetDownloadURL()))
    {
        Log(ELogLevel::error, " Can't launch download for ", description.name, " (",
            description.type, "/", description.sku, "): its URL '", installer.GetDownloadURL(),
            "' names no file");
        return false;
    }
    // Taken before the status is computed again, which would turn a failed
    // download into a paused one and resume its bad bytes.
    const bool failed = installer.GetStatus() == kDownloadError;
    installer.ComputeStatus(description.localVersion, description.version);
    if (failed || force)
    {
        // Cancelling stops the worker, deletes the partial and confirm files and recomputes the
        // status, so a forced or failed download starts again from nothing.
        CancelDownload(key);
    }
    const UpdateStatus status = installer.GetStatus();
    // force skips the status check.
    if (!force && !IsLaunchable(status))
    {
        Log(ELogLevel::warning, " Attempt to launch download for ", description.name, " (",
            description.type, "/", description.sku, ") but status is ", ToString(status));
        return false;
    }
    if (!CreateDownloadDirectory(installer.GetFile()))
    {
        return false;
    }
    Log(ELogLevel::info, " Launch download for ", description.name, " (", description.type, "/",
        description.sku, ")");
    DownloaderBackgrounder::Data request;
    request.url = installer.GetDownloadURL();
    request.file = installer.GetFile();
    request.checksum = description.checksum;
    request.expectedSize = static_cast<std::int64_t>(description.size);
    request.startingPosition = installer.GetStartingPosition();
    // The status becomes kDownloadInProgress only after the worker is started; from then on
    // ProcessState follows the worker's state.
    product.downloader->StartDownload(std::move(request));
    installer.SetStatus(kDownloadInProgress);
    return true;
}

// Creates the download directory when only its last level is missing; a
// deeper missing path is left for the worker to fail on.
bool UpdateManager::CreateDownloadDirectory(const fs::path& file) const
{
    // Example: for "/Users/a/Downloads/x.dmg", "Downloads" is created only if it is missing and
    // "/Users/a" is a directory; otherwise the call returns true untouched.
    const fs::path directory = file.parent_path();
    try
    {
        if (directory.empty() || fs::exists(directory) ||
            !fs::is_directory(directory.parent_path()))
        {
            return true;
        }
        if (!fs::create_directory(directory))
        {
            Log(ELogLevel::error, "Can't create download dir '", directory, "'.");
            return false;
        }
    }
    catch (const fs::filesystem_error& exception)
    {
        Log(ELogLevel::error, "Can't create download dir '", directory, "': ", exception.what());
        return false;
    }
    return true;
}

bool UpdateManager::StopDownload(const std::string& sku, const std::string& type, bool wait)
{
    return StopDownload(ProductKey(sku, type), wait);
}

bool UpdateManager::StopDownload(const ProductKey& key, bool wait)
{
    const auto found = FindProduct(key);
    if (found == products.end())
    {
        Log(ELogLevel::error, "Could not find product info for ", key.first,
            " while stopping download");
        return false;
    }
    const ProductDescription& description = found->second.description;
    Log(ELogLevel::info, "Stop download for ", description.name, " (", description.sku, ")");
    // The installer status is not changed here; wait is passed to the worker.
    found->second.downloader->StopDownload(wait);
    return true;
}

bool UpdateManager::CancelDownload(const std::string& sku, const std::string& type)
{
    return CancelDownload(ProductKey(sku, type));
}

bool UpdateManager::CancelDownload(const ProductKey& key)
{
    // The stop waits before any file is deleted.
    if (!StopDownload(key, true))
    {
        return false;
    }
    // StopDownload succeeded, so the record was found just before.
    ProductModel& product = FindProduct(key)->second;
    Installer& installer = product.installer;
    try
    {
        // A file name that is no file would be the download directory or its
        // parent: there is nothing of ours to delete then.
        if (NamesAFile(installer.GetDownloadURL()))
        {
            fs::remove(installer.GetFile());
            fs::remove(installer.GetConfirmFile());
        }
        installer.ComputeStatus(product.description.localVersion, product.description.version);
        return true;
    }
    catch (const std::exception&)
    {
        // Any exception from removal or status computation gives false, and the status is then not
        // recomputed.
        return false;
    }
}

bool UpdateManager::IsDownloading(const std::string& sku, const std::string& type) const
{
    return IsDownloading(ProductKey(sku, type));
}

bool UpdateManager::IsDownloading(const ProductKey& key) const
{
    const auto found = FindProduct(key);
    // Reads the worker's state, not the installer status, so this is true only while the worker
    // reports Downloading.
    return found != products.end() &&
           found->second.downloader->state == DownloaderBackgrounder::Downloading;
}

bool UpdateManager::LaunchInstall(const std::string& sku, const std::string& type, bool silent)
{
    return LaunchInstall(ProductKey(sku, type), silent);
}

bool UpdateManager::LaunchInstall(const ProductKey& key, bool silent)
{
    const auto found = FindProduct(key);
    if (found == products.end())
    {
        Log(ELogLevel::warning, "Could not find product info for ", key.first,
            " while launching install");
        return false;
    }
    Installer& installer = found->second.installer;
    // Only marks kInstallerStart; the install begins on the next ProcessState pass.
    if (installer.GetStatus() == kInstallerAvailable)
    {
        installer.SetSilent(silent);
        installer.SetStatus(kInstallerStart);
        return true;
    }
    const ProductDescription& description = found->second.description;
    Log(ELogLevel::warning, "Attempt to launch installer for ", description.name, " (",
        description.sku, ") but installer is not available.");
    return false;
}

void UpdateManager::NotifyProductChanged(const ProductKey& key)
{
    // The event carries the sku and type of the key exactly as passed in.
    EventSource<ProductChangedEvent>::NotifyListeners(ProductChangedEvent{key.first, key.second});
}

} // namespace Kestrova::UpdateManager
