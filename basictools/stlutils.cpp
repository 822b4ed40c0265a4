/*
 * Plain string helpers: replacing every occurrence of a pattern, and tokenizing either by
 * separator characters or by one whole separator string.
 */
#include "basictools/stlutils.h"

namespace Kestrova::stlutils
{

std::string replace_all(const std::string& text, const std::string& pattern,
                        const std::string& replacement)
{
    std::string result = text;
    if (pattern.empty())
    {
        return result;
    }
    std::string::size_type position = 0;
    while ((position = result.find(pattern, position)) != std::string::npos)
    {
        result.replace(position, pattern.size(), replacement);
        // Moving past the inserted text keeps a replacement that contains the pattern from
        // looping: replacing "a" by "aa" in "aa" gives "aaaa".
        position += replacement.size();
    }
    return result;
}

namespace
{

void tokenizeByCharacters(const std::string& text, std::vector<std::string>& tokens,
                          const std::string& delimiters)
{
    // A run of separators counts as one: "1..2." with "." gives "1" and "2".
    auto start = text.find_first_not_of(delimiters);
    while (start != std::string::npos)
    {
        const auto end = text.find_first_of(delimiters, start);
        tokens.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
        {
            return;
        }
        start = text.find_first_not_of(delimiters, end);
    }
}

void tokenizeByWholeDelimiter(const std::string& text, std::vector<std::string>& tokens,
                              const std::string& delimiter)
{
    if (delimiter.empty())
    {
        tokens.push_back(text);
        return;
    }
    std::string::size_type position = 0;
    // Only one leading delimiter is skipped: "::a::::b::" with "::" gives "a", "", "b" and a
    // trailing "".
    if (text.compare(0, delimiter.size(), delimiter) == 0)
    {
        position = delimiter.size();
    }
    while (true)
    {
        const auto next = text.find(delimiter, position);
        if (next == std::string::npos)
        {
            // Empty text yields one empty token.
            tokens.push_back(text.substr(position));
            return;
        }
        tokens.push_back(text.substr(position, next - position));
        position = next + delimiter.size();
    }
}

} // namespace

void tokenize(const std::string& text, std::vector<std::string>& tokens,
              const std::string& delimiters, bool wholeDelimiter)
{
    if (wholeDelimiter)
    {
        tokenizeByWholeDelimiter(text, tokens, delimiters);
    }
    else
    {
        tokenizeByCharacters(text, tokens, delimiters);
    }
}

} // namespace Kestrova::stlutils
