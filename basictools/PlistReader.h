#pragma once

#include <rapidxml/rapidxml.hpp>

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>

namespace Kestrova
{

// Reads the dictionary of an XML property list ("Info.plist"). The document
// is parsed in place in the reader's own text, so node texts are not copied
// and the nodes live exactly as long as the reader. A missing, empty or
// malformed file gives a reader without root dictionary; nothing throws.
class PlistReader
{
public:
    explicit PlistReader(const boost::filesystem::path& path);
    PlistReader(const PlistReader&) = delete;
    PlistReader& operator=(const PlistReader&) = delete;

    bool HasRootDictionary() const { return mRootDictionary != nullptr; }

    // "CFBundleVersion" (or, when that is missing or empty,
    // "CFBundleShortVersionString") normalised to three or four decimal
    // numbers; the empty text when it has fewer than three readable pieces.
    std::string GetBundleVersion() const;

    // The text of the key's value when that value is a "string" element,
    // otherwise defaultValue.
    std::string GetStringProperty(const std::string& key, const std::string& defaultValue) const;

    // The node right after the dictionary's first "key" element whose text
    // is key; null when there is none.
    rapidxml::xml_node<char>* GetPropertyNode(const std::string& key) const;

private:
    // Declared before the document, which points into it.
    std::string mText;
    std::unique_ptr<rapidxml::xml_document<char>> mDocument;
    rapidxml::xml_node<char>* mRootDictionary = nullptr;
};

} // namespace Kestrova
