#pragma once

#include <string>
#include <vector>

namespace Kestrova::stlutils
{

// Replaces every occurrence of pattern; text inserted by a replacement is not
// searched again. An empty pattern leaves the text unchanged.
std::string replace_all(const std::string& text, const std::string& pattern,
                        const std::string& replacement);

// Appends the pieces of text to tokens. With wholeDelimiter false every
// character of delimiters separates and no empty token is produced; with it
// true the whole delimiters string is one separator and empty pieces are kept.
void tokenize(const std::string& text, std::vector<std::string>& tokens,
              const std::string& delimiters, bool wholeDelimiter);

} // namespace Kestrova::stlutils
