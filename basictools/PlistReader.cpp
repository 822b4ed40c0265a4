/*
 * Opens a property list through ReadXml into the reader's own text and document, then answers
 * lookups by walking the root dictionary's key elements. GetBundleVersion builds on
 * GetStringProperty, which builds on GetPropertyNode. Every lookup returns its fallback when the
 * constructor found no dictionary.
 */
#include "basictools/PlistReader.h"

#include "basictools/stlutils.h"
#include "basictools/xml_tools.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <vector>

namespace Kestrova
{

namespace
{

// strtoul's reading of a piece: leading white space skipped, leading digits
// used, the rest ignored. A minus sign counts as no digits: strtoul would
// quietly wrap "-1" into the largest unsigned long.
bool ConvertPiece(const std::string& piece, unsigned long& number)
{
    const char* start = piece.c_str();
    while (std::isspace(static_cast<unsigned char>(*start)) != 0)
    {
        ++start;
    }
    if (*start == '-')
    {
        return false;
    }
    char* end = nullptr;
    // errno is cleared first because strtoul sets it only on overflow, so a stale ERANGE would
    // otherwise reject a good piece.
    errno = 0;
    number = std::strtoul(start, &end, 10);
    // Example: " 7b" gives 7 and true, while "" or "x" leave end at start and give false.
    return end != start && errno != ERANGE;
}

std::string NodeText(const rapidxml::xml_node<char>& node)
{
    return std::string(node.value(), node.value_size());
}

} // namespace

PlistReader::PlistReader(const boost::filesystem::path& path)
    : mDocument(std::make_unique<rapidxml::xml_document<char>>())
{
    try
    {
        if (!ReadXml(path, mDocument, mText))
        {
            return;
        }
        // A document whose root is not "plist", or a plist without "dict", leaves mRootDictionary
        // null, so every lookup falls back.
        if (const auto* plist = mDocument->first_node("plist"))
        {
            mRootDictionary = plist->first_node("dict");
        }
    }
    catch (const std::exception&)
    {
        // A file that is not a readable property list simply has no dictionary.
        mRootDictionary = nullptr;
    }
}

rapidxml::xml_node<char>* PlistReader::GetPropertyNode(const std::string& key) const
{
    if (mRootDictionary == nullptr)
    {
        return nullptr;
    }
    for (auto* node = mRootDictionary->first_node("key"); node != nullptr;
         node = node->next_sibling("key"))
    {
        if (NodeText(*node) == key)
        {
            // The value is whatever sibling follows the key, element or not, and it is null for a
            // trailing key.
            return node->next_sibling();
        }
    }
    return nullptr;
}

std::string PlistReader::GetStringProperty(const std::string& key,
                                           const std::string& defaultValue) const
{
    const auto* node = GetPropertyNode(key);
    // Any other value, such as an integer or true element, gives the default.
    if (node == nullptr || node->type() != rapidxml::node_element ||
        std::string(node->name(), node->name_size()) != "string")
    {
        return defaultValue;
    }
    return NodeText(*node);
}

std::string PlistReader::GetBundleVersion() const
{
    std::string version = GetStringProperty("CFBundleVersion", "");
    if (version.empty())
    {
        version = GetStringProperty("CFBundleShortVersionString", "");
    }
    std::vector<std::string> pieces;
    // Character splitting drops empty pieces, so "1..2.3" reads as 1, 2, 3.
    stlutils::tokenize(version, pieces, ".", false);
    if (pieces.size() < 3)
    {
        return "";
    }
    std::string result;
    for (std::size_t index = 0; index < 3; ++index)
    {
        unsigned long number = 0;
        if (!ConvertPiece(pieces[index], number))
        {
            return "";
        }
        // Numbers are printed again, which drops leading zeros: "01.02.003" gives "1.2.3".
        result += (index == 0 ? "" : ".") + std::to_string(number);
    }
    unsigned long build = 0;
    if (pieces.size() > 3 && ConvertPiece(pieces[3], build))
    {
        result += "." + std::to_string(build);
    }
    return result;
}

} // namespace Kestrova
