#pragma once

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace Kestrova::Test
{

// One log line as the engine printed it, split into its columns. A message
// that spans several lines keeps its newlines.
struct LogRecord
{
    std::string category;
    std::string level;
    std::string message;
};

// Splits captured standard output into log records; lines that do not start a
// record (the engine's banner aside) continue the previous record's message.
inline std::vector<LogRecord> ParseLogRecords(const std::string& text)
{
    static const std::regex start(R"(^\[LOG\] \d+ *\| [^|]* \| (\S+) *\| (\S+) *\| (.*)$)");
    std::vector<LogRecord> records;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        std::smatch match;
        if (std::regex_match(line, match, start))
        {
            records.push_back({match[1].str(), match[2].str(), match[3].str()});
        }
        else if (!records.empty() && line.rfind("####", 0) != 0)
        {
            records.back().message += "\n" + line;
        }
    }
    return records;
}

} // namespace Kestrova::Test
