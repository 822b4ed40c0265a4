/*
 * Turns captured console output into log records for tests. ParseLogLines keeps each line that
 * starts with "[LOG] ", cuts it at its first four " | " separators, keeps the third and fourth
 * fields, trimmed, as category and level, and keeps everything after the fourth separator as the
 * message. LogMessages filters those records by exact category and level.
 */
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace Kestrova::Test
{

// One printed log line taken apart: "[LOG] ms | thread | category | level | message".
struct LogLine
{
    std::string category;
    std::string level;
    std::string message;
};

inline std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    // Only spaces are stripped, not tabs. An empty text, or one made only of spaces, gives an
    // empty string.
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

inline std::vector<LogLine> ParseLogLines(const std::string& output)
{
    std::vector<LogLine> lines;
    std::istringstream stream(output);
    std::string line;
    while (std::getline(stream, line))
    {
        // rfind from position 0 is a starts-with test, so any other program output is skipped.
        if (line.rfind("[LOG] ", 0) != 0)
        {
            continue;
        }
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (int i = 0; i < 4; ++i)
        {
            const auto bar = line.find(" | ", start);
            if (bar == std::string::npos)
            {
                break;
            }
            fields.push_back(line.substr(start, bar - start));
            start = bar + 3;
        }
        if (fields.size() == 4)
        {
            // The message is not trimmed and may itself contain " | ": "[LOG] 5 | t | web | error
            // | a | b" gives message "a | b". A line with fewer than four separators is dropped.
            lines.push_back({Trimmed(fields[2]), Trimmed(fields[3]), line.substr(start)});
        }
    }
    return lines;
}

// The messages of the printed lines of one category and level, in order.
inline std::vector<std::string> LogMessages(const std::string& output, const std::string& category,
                                            const std::string& level)
{
    std::vector<std::string> messages;
    for (const auto& line : ParseLogLines(output))
    {
        if (line.category == category && line.level == level)
        {
            messages.push_back(line.message);
        }
    }
    return messages;
}

} // namespace Kestrova::Test
