/*
 * Reads a JSON definition file into a map from SKU to an ordered set of version finders, and
 * answers scans from that map. Load checks the file, limits its nesting depth, parses it, and
 * passes each product's rules to AddProduct. AddProduct turns the first member of each rule into a
 * file finder or a registry finder through AddRule. Scan asks each SKU's set for its answer and
 * reports a version, kUnknownVersion or kNotInstalled. A SKU listed twice gets the rules of both
 * entries in one set.
 */
#include "updatemanager/src/scanner/Scanner.h"

#include "basictools/CTiming.h"
#include "basictools/logger/CLog.h"
#include "updatemanager/src/scanner/FileVersionFinder.h"
#include "updatemanager/src/scanner/RegKeyVersionFinder.h"

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace Kestrova::UpdateManager
{

namespace
{

const char* const kCategory = "update_manager";

template <typename... Values> void Log(ELogLevel level, const Values&... values)
{
    CSingleton<CLog>::getInstance()->buildLog(kCategory, level, values...);
}

// Each byte becomes one wide character, unsigned, without UTF-8 decoding.
std::wstring Widen(const std::string& text)
{
    std::wstring wide;
    wide.reserve(text.size());
    for (const char byte : text)
    {
        // The cast through unsigned char keeps bytes above 127 from sign-extending. A two-byte
        // UTF-8 character becomes two wide characters.
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(byte)));
    }
    return wide;
}

// The JSON reader descends recursively; a file nested deeper than any real
// definition is refused before it can exhaust the stack.
constexpr std::size_t kMaxDefinitionNesting = 256;

// The line on which text first nests deeper than kMaxDefinitionNesting, or 0.
unsigned long LineBeyondNestingLimit(const std::string& text)
{
    // Makes one pass over the text. '[' and '{' go one level deeper, and ']' and '}' come one
    // level out, but not inside string literals. A closer at depth zero is ignored, so the count
    // never wraps. Example: if the limit were 2, the text "[[", newline, "[" would return 2, the
    // line of the third opener.
    std::size_t depth = 0;
    unsigned long line = 1;
    bool inString = false;
    for (std::size_t index = 0; index < text.size(); ++index)
    {
        const char c = text[index];
        line += c == '\n' ? 1 : 0;
        if (inString)
        {
            // Inside a string, a backslash skips the character after it, so an escaped quote does
            // not end the string. Any other quote does end it.
            index += c == '\\' ? 1 : 0;
            inString = c != '"';
        }
        else if (c == '"')
        {
            inString = true;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > kMaxDefinitionNesting)
            {
                return line;
            }
        }
        else if ((c == ']' || c == '}') && depth > 0)
        {
            --depth;
        }
    }
    return 0;
}

// read_json on the file, after the nesting check; errors name the file the
// way read_json does.
void ReadDefinitionFile(const boost::filesystem::path& path, boost::property_tree::ptree& tree)
{
    using boost::property_tree::json_parser_error;
    std::ifstream file(path.string(), std::ios::binary);
    if (!file)
    {
        // Thrown as a parser error so that the single ptree_error handler in Load also logs a file
        // that cannot be opened.
        throw json_parser_error("cannot open file", path.string(), 0);
    }
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (const auto line = LineBeyondNestingLimit(text))
    {
        throw json_parser_error("nested deeper than " + std::to_string(kMaxDefinitionNesting) +
                                    " levels",
                                path.string(), line);
    }
    // The text already in memory is parsed, so the file is read only once for both the check and
    // the parse.
    std::istringstream stream(text);
    try
    {
        boost::property_tree::read_json(stream, tree);
    }
    catch (const json_parser_error& error)
    {
        // Parsing a stream leaves the file name out of the error. The error is rethrown with the
        // path and the same message and line.
        throw json_parser_error(error.message(), path.string(), error.line());
    }
}

// Only the string is kept. It already tells a version, kUnknownVersion and kNotInstalled apart, so
// the return value and the found flag are dropped.
std::string AskSet(const VersionFinderSet& finders)
{
    std::string version;
    bool found = false;
    finders.Get(version, found);
    return version;
}

} // namespace

Scanner::Scanner(boost::filesystem::path definitionFile)
{
    // With an empty path, Load is never called and mInitialized stays false.
    if (!definitionFile.empty())
    {
        mInitialized = Load(definitionFile);
    }
}

bool Scanner::Load(const boost::filesystem::path& definitionFile)
{
    boost::system::error_code error;
    const auto status = boost::filesystem::status(definitionFile, error);
    if (status.type() == boost::filesystem::file_not_found)
    {
        Log(ELogLevel::warning, "Could not find scanner definition file: ", definitionFile);
        return false;
    }
    if (error)
    {
        return false;
    }

    boost::property_tree::ptree tree;
    try
    {
        ReadDefinitionFile(definitionFile, tree);
    }
    catch (const boost::property_tree::ptree_error& exception)
    {
        Log(ELogLevel::error, " Caught exception while parsing json file ", definitionFile, ": ",
            exception.what());
        return false;
    }

    const boost::property_tree::ptree* products = nullptr;
    try
    {
        products = &tree.get_child("scanner");
    }
    catch (const boost::property_tree::ptree_error& exception)
    {
        Log(ELogLevel::error,
            "'scanner' node not found in scanner definition file: ", exception.what());
        // A file without a "scanner" node still counts as loaded, with no products defined.
        return true;
    }

    for (const auto& product : *products)
    {
        std::string name;
        try
        {
            // name is read first so the warning can name the product; if "name" is missing, it
            // stays empty. A missing sku or rules throws before AddProduct, so no set is created
            // for that product.
            name = product.second.get<std::string>("name");
            const auto sku = product.second.get<std::string>("sku");
            const auto& rules = product.second.get_child("rules");
            AddProduct(sku, rules);
        }
        catch (const boost::property_tree::ptree_error& exception)
        {
            Log(ELogLevel::warning, "Bad scanner definition for product '", name,
                "': ", exception.what());
        }
    }
    return true;
}

void Scanner::AddProduct(const std::string& sku, const boost::property_tree::ptree& rules)
{
    // operator[] creates the set on first use and returns the existing set for a repeated SKU.
    // Finders are then appended, and the logged count is the total for that SKU.
    auto& finders = mDefinitions[sku];
    for (const auto& rule : rules)
    {
        // Each rule is an object whose first member names its kind. A rule with no members, such
        // as a bare string, is skipped, and any members after the first are ignored.
        if (rule.second.empty())
        {
            continue;
        }
        const auto& member = rule.second.front();
        AddRule(finders, member.first, member.second);
    }
    Log(ELogLevel::info, finders.Size(), " scan rules to find ", sku);
}

void Scanner::AddRule(VersionFinderSet& finders, const std::string& kind,
                      const boost::property_tree::ptree& value)
{
    if (kind == "file")
    {
        finders.Add(std::make_unique<FileVersionFinder>(value.data()));
        return;
    }
    if (kind == "regkey")
    {
        // A regkey value is an array of two or three strings, read in order as the key, the value
        // name and the optional qualifier. A two-string array leaves the qualifier empty.
        if (value.size() == 2 || value.size() == 3)
        {
            auto text = value.begin();
            const std::wstring key = Widen((text++)->second.data());
            const std::wstring valueName = Widen((text++)->second.data());
            const std::wstring qualifier =
                text != value.end() ? Widen(text->second.data()) : std::wstring();
            finders.Add(std::make_unique<RegKeyVersionFinder>(key, valueName, qualifier));
            return;
        }
        Log(ELogLevel::warning, "Missing a string in RegkeyVersionFinder definition in json '",
            kind, "'");
    }
    Log(ELogLevel::warning, "Could not add Unknown Rule '", kind, "'");
}

bool Scanner::HasDefinition(const std::string& sku) const
{
    return mDefinitions.count(sku) != 0;
}

Scanner::ScanEntry Scanner::Scan(const std::string& sku) const
{
    Log(ELogLevel::info, "Searching for ", sku);
    ScanEntry result{{sku, ProductType::kSoft}, VersionFinder::kNotInstalled};
    const auto definition = mDefinitions.find(sku);
    if (definition != mDefinitions.end())
    {
        result.second = AskSet(definition->second);
    }
    Log(ELogLevel::info, "Found ", sku, "/", result.second);
    return result;
}

Scanner::ScanResult Scanner::Scan() const
{
    CTiming timing("Complete Scan", true);
    Log(ELogLevel::info, "Complete Scan");
    ScanResult result;
    // Map iteration gives the SKUs in ascending order, and each is keyed with the type kSoft.
    for (const auto& [sku, finders] : mDefinitions)
    {
        result.emplace(ProductKey{sku, ProductType::kSoft}, AskSet(finders));
    }
    return result;
}

} // namespace Kestrova::UpdateManager
