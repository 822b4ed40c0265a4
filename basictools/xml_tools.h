#pragma once

#include <rapidxml/rapidxml.hpp>

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace Kestrova
{

// Deepest element nesting ReadXml hands to the parser. rapidxml descends
// recursively, so a hostile file nested a few hundred thousand levels deep
// would exhaust the stack; real property lists stay below ten levels.
constexpr std::size_t kMaxXmlNesting = 256;

// Reads the file into text, its lines joined without their line breaks, and
// parses text in place into document (default flags), which then points into
// text. Returns false when the file cannot be opened. An empty file, a
// syntax error or nesting deeper than kMaxXmlNesting ends by an exception of
// the std::exception family, which the caller catches.
bool ReadXml(const boost::filesystem::path& path,
             std::unique_ptr<rapidxml::xml_document<char>>& document, std::string& text);

// The deepest element nesting the parser would reach on text (up to its first
// zero byte, where the parser stops), following the parser's own grammar for
// tags, quoted attribute values, comments, CDATA, processing instructions and
// DOCTYPE. Linear in the length of the text.
std::size_t XmlNestingDepth(std::string_view text);

} // namespace Kestrova
