/*
 * Writes prefixed lines to standard error and makes peer text fit for one line: Write loops until
 * the whole line is out, and Printable replaces control bytes and cuts long text.
 */
#include "helper/HelperLog.h"

#include <unistd.h>

namespace Kestrova::Helper
{

namespace
{
constexpr std::size_t kMaxLoggedText = 2000;
}

void HelperLog::Write(const std::string& text)
{
    const std::string line = "UpdaterHelper: " + text + "\n";
    std::size_t done = 0;
    while (done < line.size())
    {
        const ssize_t written = write(STDERR_FILENO, line.data() + done, line.size() - done);
        // A failed or zero-byte write drops the rest of the line silently; logging never reports
        // an error.
        if (written <= 0)
        {
            return;
        }
        done += static_cast<std::size_t>(written);
    }
}

std::string HelperLog::Printable(const std::string& text)
{
    std::string out;
    for (const char byte : text.substr(0, kMaxLoggedText))
    {
        const auto code = static_cast<unsigned char>(byte);
        out.push_back(code < 0x20 || code == 0x7F ? '?' : byte);
    }
    if (text.size() > kMaxLoggedText)
    {
        out += "...";
    }
    return out;
}

} // namespace Kestrova::Helper
