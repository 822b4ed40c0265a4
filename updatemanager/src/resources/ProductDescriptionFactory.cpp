#include "updatemanager/src/resources/ProductDescriptionFactory.h"

#include "basictools/logger/CLog.h"
#include "basictools/resources.h"

#include <Poco/URI.h>
#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/ptree.hpp>

#include <charconv>
#include <exception>
#include <fstream>

namespace Kestrova::UpdateManager
{

namespace fs = boost::filesystem;
using boost::property_tree::ptree;

namespace
{

const char* const kCategory = "description";

template <typename... Values> void LogError(const Values&... values)
{
    CSingleton<CLog>::getInstance()->buildLog(kCategory, ELogLevel::error, values...);
}

// Only plain decimal digits that fit in 64 bits make a size; a sign, a
// fraction or surrounding spaces do not.
std::uint64_t ReadSize(const ptree& entry)
{
    const std::string text = entry.get<std::string>("size", "");
    std::uint64_t size = 0;
    const char* const end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, size);
    // Empty text, trailing characters and values past 64 bits all give 0; "12a" fails because
    // parsing stops before the end.
    return result.ec == std::errc() && result.ptr == end ? size : 0;
}

// The SKU becomes a file name; one that could reach another folder is refused.
bool IsPlainFileName(const std::string& name)
{
    // The explicit length 3 keeps the NUL byte in the set of refused characters.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// The folder above the notes folder: the text before its last "/", once
// trailing separators are gone.
std::string ParentOf(const std::string& folder)
{
    const auto lastKept = folder.find_last_not_of("/\\");
    const std::string stripped = folder.substr(0, lastKept == std::string::npos ? 0 : lastKept + 1);
    // For "/res/temp/" the stripped text is "/res/temp" and the result is "/res"; a folder with no
    // "/" gives an empty text, which never exists, so nothing is written.
    const auto slash = stripped.rfind('/');
    return slash == std::string::npos ? std::string() : stripped.substr(0, slash);
}

// Writes the notes to <resources folder>temp/<sku>.html and returns the
// file's "file://" URL; empty when nothing was written.
std::string WriteReleaseNotes(const std::string& notesFolder, const std::string& sku,
                              const std::string& html)
{
    // Only the notes folder itself is created, never the folders above it.
    if (!fs::exists(ParentOf(notesFolder)))
    {
        return {};
    }
    if (!fs::exists(notesFolder))
    {
        fs::create_directory(notesFolder);
    }
    if (!IsPlainFileName(sku))
    {
        LogError("Release notes not written: unsafe file name ", sku);
        return {};
    }
    const std::string file = notesFolder + "/" + sku + ".html";
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out)
    {
        return {};
    }
    out << html;
    out.close();
    if (out.fail())
    {
        // Half-written notes would show as if complete.
        boost::system::error_code ignored;
        fs::remove(file, ignored);
        return {};
    }
    std::string url;
    // Percent-encodes characters a URI cannot hold, such as spaces, in the absolute path.
    Poco::URI::encode("file://" + fs::absolute(file).string(), "", url);
    return url;
}

std::string StoreReleaseNotes(const std::string& sku, const std::string& html)
{
    const std::string resourcesFolder = CSingleton<Resources>::getInstance()->mResourcesFolder;
    if (resourcesFolder.empty())
    {
        LogError("Resources Folder not yet defined");
    }
    const std::string notesFolder = resourcesFolder + "temp";
    // Filesystem calls throw on failure; catching them here leaves the notes empty without failing
    // the whole description.
    try
    {
        return WriteReleaseNotes(notesFolder, sku, html);
    }
    catch (const std::exception& error)
    {
        LogError("Create", error.what(), "\n[LOG] ## ", "dest_dir", " = ", notesFolder);
        return {};
    }
}

} // namespace

bool ProductDescriptionFactory::Create(const std::string& sku, const std::string& type,
                                       const std::string& localVersion, const ptree& entry,
                                       ProductDescription& description) const
{
    try
    {
        const std::string productSku = entry.get<std::string>("product_sku");
        const std::string productId = entry.get<std::string>("product_id", "");
        // Either the product SKU or the product id may match, and the requested SKU is the one
        // stored.
        if (productSku != sku && productId != sku)
        {
            LogError("Failed to find sku", "\n[LOG] ## ", "sku", " = ", productSku, "\n[LOG] ## ",
                     "inSKU", " = ", sku);
            return false;
        }
        description.sku = sku;
        description.type = type;
        description.localVersion = localVersion;

        description.name = entry.get<std::string>("name");
        description.permalink = entry.get<std::string>("permalink");
        description.version = entry.get<std::string>("version");

        description.productPage = entry.get<std::string>("links.product_page.href", "");
        // Without a product page link, "resources_site_link" becomes required, and its absence
        // throws.
        if (description.productPage.empty())
        {
            description.productPage = entry.get<std::string>("resources_site_link");
        }

        const std::string releaseNotes = entry.get<std::string>("release_notes_html", "");
        // A notes file is written only when the entry carries HTML.
        description.releaseNotes =
            releaseNotes.empty() ? std::string() : StoreReleaseNotes(sku, releaseNotes);

        description.platformMinVersion = entry.get<std::string>("platform_min_version", "");
        description.platformMaxVersion = entry.get<std::string>("platform_max_version", "");
        description.platformDisplayVersion = entry.get<std::string>("platform_display_version", "");
        description.size = ReadSize(entry);
        description.checksum = entry.get<std::string>("checksum", "");
        return true;
    }
    catch (const boost::property_tree::ptree_error& error)
    {
        // Only property-tree errors, such as a missing required field, are caught here.
        LogError("Create", error.what());
        return false;
    }
}

} // namespace Kestrova::UpdateManager
