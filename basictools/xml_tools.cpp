/*
 * Guards the recursive rapidxml parse. XmlNestingDepth walks the text once with the parser's own
 * character tables and tracks open elements without recursion. ReadXml refuses text deeper than
 * kMaxXmlNesting before parsing it in place. ScanStep decides what the next '<' starts, and
 * ScanNode dispatches to processing instructions, "<!" nodes or elements. Each skip helper returns
 * the position after what it consumed, or kStop to end the scan.
 */
#include "basictools/xml_tools.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace Kestrova
{

namespace
{

// The parser's own character classes, so that the depth scan splits the text
// exactly where the parser does.
using Tables = rapidxml::internal::lookup_tables<0>;

// Where the parser would stop with an error.
constexpr std::size_t kStop = std::string_view::npos;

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

// The text as the parser sees it: a reading past the end gives the
// terminating zero.
class ScanText
{
public:
    explicit ScanText(std::string_view text) : mText(text) {}

    // Reading past the end as zero lets every loop stop at the end without its own bounds check.
    char At(std::size_t position) const { return position < mText.size() ? mText[position] : '\0'; }
    bool StartsWith(std::size_t position, std::string_view prefix) const
    {
        return mText.compare(position, prefix.size(), prefix) == 0;
    }
    // The position after the next terminator at or after position.
    std::size_t SkipPast(std::size_t position, std::string_view terminator) const
    {
        const auto found = mText.find(terminator, position);
        // A missing terminator gives kStop, which ends the scan where the parser would fail.
        return found == kStop ? kStop : found + terminator.size();
    }
    std::size_t SkipWhitespace(std::size_t position) const
    {
        while (IsWhitespace(At(position)))
        {
            ++position;
        }
        return position;
    }
    std::size_t SkipNameChars(std::size_t position) const
    {
        while (IsNameChar(At(position)))
        {
            ++position;
        }
        return position;
    }
    std::size_t Find(char c, std::size_t position) const { return mText.find(c, position); }

private:
    std::string_view mText;
};

std::size_t SkipBracketedSubset(const ScanText& text, std::size_t position)
{
    // depth starts at 1 for the '[' already passed. Nested brackets must balance before the subset
    // ends, and if the text ends first the result is kStop.
    std::size_t depth = 1;
    while (depth > 0)
    {
        const char c = text.At(position);
        if (c == '\0')
        {
            return kStop;
        }
        depth += c == '[' ? 1 : 0;
        depth -= c == ']' ? 1 : 0;
        ++position;
    }
    return position;
}

std::size_t SkipDoctype(const ScanText& text, std::size_t position)
{
    while (position != kStop && text.At(position) != '>')
    {
        if (text.At(position) == '\0')
        {
            return kStop;
        }
        // A '>' inside the bracketed internal subset does not end the DOCTYPE, because the subset
        // is skipped as a whole.
        position =
            text.At(position) == '[' ? SkipBracketedSubset(text, position + 1) : position + 1;
    }
    return position == kStop ? kStop : position + 1;
}

// position is that of the '!' of "<!".
std::size_t SkipBangNode(const ScanText& text, std::size_t position)
{
    if (text.StartsWith(position, "!--"))
    {
        return text.SkipPast(position + 3, "-->");
    }
    if (text.StartsWith(position, "![CDATA["))
    {
        return text.SkipPast(position + 8, "]]>");
    }
    if (text.StartsWith(position, "!DOCTYPE") && IsWhitespace(text.At(position + 8)))
    {
        // position + 9 passes "!DOCTYPE" and the one whitespace character checked after it.
        return SkipDoctype(text, position + 9);
    }
    // Any other "<!" form runs to the next '>'.
    return text.SkipPast(position + 1, ">");
}

std::size_t SkipAttributes(const ScanText& text, std::size_t position)
{
    while (IsAttributeNameChar(text.At(position)))
    {
        while (IsAttributeNameChar(text.At(position)))
        {
            ++position;
        }
        position = text.SkipWhitespace(position);
        // Each attribute needs a name, optional whitespace, '=', optional whitespace and a quoted
        // value; anything else stops the scan.
        if (text.At(position) != '=')
        {
            return kStop;
        }
        position = text.SkipWhitespace(position + 1);
        const char quote = text.At(position);
        if (quote != '\'' && quote != '"')
        {
            return kStop;
        }
        // The value ends at the next matching quote, so the other quote character may appear
        // inside it, as in title="it's".
        const auto end = text.Find(quote, position + 1);
        if (end == kStop)
        {
            return kStop;
        }
        position = text.SkipWhitespace(end + 1);
    }
    return position;
}

// The depth scan's state: where it stands, how deep it is, how deep it got.
struct NestingScan
{
    ScanText text;
    std::size_t position = 0;
    std::size_t depth = 0;
    std::size_t deepest = 0;
};

// position is just after the '<' of a start tag.
void ScanElement(NestingScan& scan)
{
    const auto name = scan.position;
    auto position = scan.text.SkipNameChars(name);
    if (position == name)
    {
        scan.position = kStop;
        return;
    }
    position = SkipAttributes(scan.text, scan.text.SkipWhitespace(position));
    if (position == kStop)
    {
        scan.position = kStop;
    }
    else if (scan.text.At(position) == '>')
    {
        scan.position = position + 1;
        // Only an open start tag adds a level: in "<a><b></b><c/></a>", b takes depth to 2, c
        // leaves it there, and deepest ends at 2.
        scan.deepest = std::max(scan.deepest, ++scan.depth);
    }
    else if (scan.text.StartsWith(position, "/>"))
    {
        scan.position = position + 2;
    }
    else
    {
        scan.position = kStop;
    }
}

// position is just after a '<' that does not start a closing tag.
void ScanNode(NestingScan& scan)
{
    switch (scan.text.At(scan.position))
    {
    case '?':
        scan.position = scan.text.SkipPast(scan.position + 1, "?>");
        break;
    case '!':
        scan.position = SkipBangNode(scan.text, scan.position);
        break;
    default:
        ScanElement(scan);
        break;
    }
}

// position is that of the "</" of a closing tag.
void ScanClosingTag(NestingScan& scan)
{
    const auto position = scan.text.SkipWhitespace(scan.text.SkipNameChars(scan.position + 2));
    scan.position = scan.text.At(position) == '>' ? position + 1 : kStop;
    // When the closing tag is not ended by '>', kStop stops the scan before depth is read again.
    --scan.depth;
}

void ScanStep(NestingScan& scan)
{
    auto position = scan.position;
    if (scan.depth == 0)
    {
        // Between top-level nodes only whitespace may appear.
        position = scan.text.SkipWhitespace(position);
        if (scan.text.At(position) != '<')
        {
            scan.position = kStop;
            return;
        }
    }
    else
    {
        // Element contents: whitespace and character data run up to the next '<'.
        position = scan.text.Find('<', position);
        if (position == kStop)
        {
            scan.position = kStop;
            return;
        }
        // A closing tag is recognised only inside an element; at depth zero, "</" goes to ScanNode
        // like any other '<'.
        if (scan.text.At(position + 1) == '/')
        {
            scan.position = position;
            ScanClosingTag(scan);
            return;
        }
    }
    scan.position = position + 1;
    ScanNode(scan);
}

} // namespace

std::size_t XmlNestingDepth(std::string_view text)
{
    // The parser reads up to the first zero.
    NestingScan scan{ScanText(text.substr(0, text.find('\0')))};
    // A UTF-8 byte order mark at the start is skipped.
    if (scan.text.StartsWith(0, "\xEF\xBB\xBF"))
    {
        scan.position = 3;
    }
    // The loop ends at kStop or at the end of the text. Either way, deepest holds the maximum
    // reached, so text that breaks off still reports the depth reached before that point.
    while (scan.position != kStop && scan.text.At(scan.position) != '\0')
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
    // getline drops each line break, so "<a>\n</a>" is parsed as "<a></a>" and text spread over
    // several lines runs together.
    while (std::getline(file, line))
    {
        text += line;
    }
    if (text.empty())
    {
        throw std::runtime_error("empty document");
    }
    // Rejecting deep text before parsing keeps rapidxml's recursion within 256 levels.
    if (XmlNestingDepth(text) > kMaxXmlNesting)
    {
        throw std::runtime_error("document nested too deeply");
    }
    if (!document)
    {
        document = std::make_unique<rapidxml::xml_document<char>>();
    }
    // parse writes into text, so text must outlive document. The empty check above guarantees that
    // &text[0] refers to real characters.
    document->parse<0>(&text[0]);
    return true;
}

} // namespace Kestrova
