#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace Kestrova::Test
{

// One printed log line: "[LOG] ms | thread | category | level | message".
struct LogLine
{
    std::string category;
    std::string level;
    std::string message;
};

// The printed log lines in order. Split by hand rather than with std::regex,
// which GCC 12 cannot compile warning-free in sanitizer builds.
inline std::vector<LogLine> ParseLogLines(const std::string& output)
{
    const auto trimmed = [](const std::string& text)
    {
        const auto first = text.find_first_not_of(' ');
        const auto last = text.find_last_not_of(' ');
        return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    };
    std::vector<LogLine> parsed;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line))
    {
        if (line.rfind("[LOG] ", 0) != 0)
        {
            continue;
        }
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (auto bar = line.find(" | "); bar != std::string::npos && fields.size() < 4;
             bar = line.find(" | ", start))
        {
            fields.push_back(trimmed(line.substr(start, bar - start)));
            start = bar + 3;
        }
        if (fields.size() == 4)
        {
            parsed.push_back({fields[2], fields[3], line.substr(start)});
        }
    }
    return parsed;
}

// The messages of the printed log lines of one category and level, in order.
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
