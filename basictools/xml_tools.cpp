#include "basictools/xml_tools.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace Kestrova
{

namespace
{

// The parser's own character classes, so that the depth scan splits the text
// exactly where the parser does.
using Tables = rapidxml::internal::lookup_tables<0>;

bool IsWhitespace(char c)
{
    return Tables::lookup_whitespace[static_cast<unsigned char>(c)] != 0;
}

bool IsNameChar(char c)
{
    return Tables::lookup_node_name[static_cast<unsigned char>(c)] != 0;
}

bool IsAttributeNameChar(char c)
{
    return Tables::lookup_attribute_name[static_cast<unsigned char>(c)] != 0;
}

// Each Skip function returns the position after what it skipped, or null
// where the parser would stop with an error.

const char* SkipWhitespace(const char* text)
{
    while (IsWhitespace(*text))
    {
        ++text;
    }
    return text;
}

const char* SkipNameChars(const char* text)
{
    while (IsNameChar(*text))
    {
        ++text;
    }
    return text;
}

const char* SkipPast(const char* text, const char* terminator)
{
    const char* found = std::strstr(text, terminator);
    return found != nullptr ? found + std::strlen(terminator) : nullptr;
}

const char* SkipBracketedSubset(const char* text)
{
    std::size_t depth = 1;
    while (depth > 0)
    {
        if (*text == '\0')
        {
            return nullptr;
        }
        depth += *text == '[' ? 1 : 0;
        depth -= *text == ']' ? 1 : 0;
        ++text;
    }
    return text;
}

const char* SkipDoctype(const char* text)
{
    while (text != nullptr && *text != '>')
    {
        if (*text == '\0')
        {
            return nullptr;
        }
        text = *text == '[' ? SkipBracketedSubset(text + 1) : text + 1;
    }
    return text != nullptr ? text + 1 : nullptr;
}

// text points at the '!' of "<!".
const char* SkipBangNode(const char* text)
{
    if (std::strncmp(text, "!--", 3) == 0)
    {
        return SkipPast(text + 3, "-->");
    }
    if (std::strncmp(text, "![CDATA[", 8) == 0)
    {
        return SkipPast(text + 8, "]]>");
    }
    if (std::strncmp(text, "!DOCTYPE", 8) == 0 && IsWhitespace(text[8]))
    {
        return SkipDoctype(text + 9);
    }
    const char* end = std::strchr(text + 1, '>');
    return end != nullptr ? end + 1 : nullptr;
}

const char* SkipAttributes(const char* text)
{
    while (IsAttributeNameChar(*text))
    {
        while (IsAttributeNameChar(*text))
        {
            ++text;
        }
        text = SkipWhitespace(text);
        if (*text != '=')
        {
            return nullptr;
        }
        text = SkipWhitespace(text + 1);
        const char quote = *text;
        if (quote != '\'' && quote != '"')
        {
            return nullptr;
        }
        const char* end = std::strchr(text + 1, quote);
        if (end == nullptr)
        {
            return nullptr;
        }
        text = SkipWhitespace(end + 1);
    }
    return text;
}

// The depth scan's state: where it stands, how deep it is, how deep it got.
struct NestingScan
{
    const char* position;
    std::size_t depth = 0;
    std::size_t deepest = 0;
};

// position points just after the '<' of a start tag.
void ScanElement(NestingScan& scan)
{
    const char* name = scan.position;
    const char* text = SkipNameChars(name);
    if (text == name)
    {
        scan.position = nullptr;
        return;
    }
    text = SkipAttributes(SkipWhitespace(text));
    if (text == nullptr)
    {
        scan.position = nullptr;
    }
    else if (*text == '>')
    {
        scan.position = text + 1;
        scan.deepest = std::max(scan.deepest, ++scan.depth);
    }
    else if (text[0] == '/' && text[1] == '>')
    {
        scan.position = text + 2;
    }
    else
    {
        scan.position = nullptr;
    }
}

// position points just after a '<' that does not start a closing tag.
void ScanNode(NestingScan& scan)
{
    switch (*scan.position)
    {
    case '?':
        scan.position = SkipPast(scan.position + 1, "?>");
        break;
    case '!':
        scan.position = SkipBangNode(scan.position);
        break;
    default:
        ScanElement(scan);
        break;
    }
}

// position points at the "</" of a closing tag.
void ScanClosingTag(NestingScan& scan)
{
    const char* text = SkipWhitespace(SkipNameChars(scan.position + 2));
    scan.position = *text == '>' ? text + 1 : nullptr;
    --scan.depth;
}

void ScanStep(NestingScan& scan)
{
    const char* text = scan.position;
    if (scan.depth == 0)
    {
        // Between top-level nodes only whitespace may appear.
        text = SkipWhitespace(text);
        if (*text != '<')
        {
            scan.position = nullptr;
            return;
        }
    }
    else
    {
        // Element contents: whitespace and character data run up to the next '<'.
        text = std::strchr(text, '<');
        if (text == nullptr)
        {
            scan.position = nullptr;
            return;
        }
        if (text[1] == '/')
        {
            scan.position = text;
            ScanClosingTag(scan);
            return;
        }
    }
    scan.position = text + 1;
    ScanNode(scan);
}

} // namespace

std::size_t XmlNestingDepth(const char* text)
{
    NestingScan scan{text};
    if (std::strncmp(scan.position, "\xEF\xBB\xBF", 3) == 0)
    {
        scan.position += 3;
    }
    while (scan.position != nullptr && *scan.position != '\0')
    {
        ScanStep(scan);
    }
    return scan.deepest;
}

bool ReadXml(const boost::filesystem::path& path,
             std::unique_ptr<rapidxml::xml_document<char>>& document, std::string& text)
{
    std::ifstream file(path.string());
    if (!file.is_open())
    {
        return false;
    }
    std::string line;
    while (std::getline(file, line))
    {
        text += line;
    }
    if (text.empty())
    {
        throw std::runtime_error("empty document");
    }
    if (XmlNestingDepth(text.c_str()) > kMaxXmlNesting)
    {
        throw std::runtime_error("document nested too deeply");
    }
    if (!document)
    {
        document = std::make_unique<rapidxml::xml_document<char>>();
    }
    document->parse<0>(&text[0]);
    return true;
}

} // namespace Kestrova
