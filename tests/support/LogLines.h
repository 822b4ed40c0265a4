#pragma once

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

namespace Detail
{

inline std::string TrimRight(const std::string& text)
{
    const auto last = text.find_last_not_of(' ');
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

// "[LOG] elapsed | thread | category | level | message": true and the record
// when line has that shape.
inline bool ParseRecordStart(const std::string& line, LogRecord& record)
{
    const std::string prefix = "[LOG] ";
    if (line.rfind(prefix, 0) != 0 || line.size() <= prefix.size() || line[prefix.size()] < '0' ||
        line[prefix.size()] > '9')
    {
        return false;
    }
    std::string::size_type columnStart = 0;
    std::vector<std::string> columns;
    for (int column = 0; column < 4; ++column)
    {
        const auto separator = line.find(" | ", columnStart);
        if (separator == std::string::npos)
        {
            return false;
        }
        columns.push_back(line.substr(columnStart, separator - columnStart));
        columnStart = separator + 3;
    }
    record = {TrimRight(columns[2]), TrimRight(columns[3]), line.substr(columnStart)};
    return true;
}

} // namespace Detail

// Splits captured standard output into log records; lines that do not start a
// record continue the previous record's message, except the engine's own
// "####" banner lines.
inline std::vector<LogRecord> ParseLogRecords(const std::string& text)
{
    std::vector<LogRecord> records;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        LogRecord record;
        if (Detail::ParseRecordStart(line, record))
        {
            records.push_back(record);
        }
        else if (!records.empty() && line.rfind("####", 0) != 0)
        {
            records.back().message += "\n" + line;
        }
    }
    return records;
}

// The messages of the records of one category and level, in order.
inline std::vector<std::string> LogMessages(const std::string& text, const std::string& category,
                                            const std::string& level)
{
    std::vector<std::string> messages;
    for (const auto& record : ParseLogRecords(text))
    {
        if (record.category == category && record.level == level)
        {
            messages.push_back(record.message);
        }
    }
    return messages;
}

// Every record as one "category level message" text, in order.
inline std::vector<std::string> LogRecordTexts(const std::string& text)
{
    std::vector<std::string> lines;
    for (const auto& record : ParseLogRecords(text))
    {
        lines.push_back(record.category + " " + record.level + " " + record.message);
    }
    return lines;
}

} // namespace Kestrova::Test
