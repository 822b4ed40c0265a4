#pragma once

#include <boost/filesystem.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace Kestrova::Test
{

// Where the stand-in installer and the helper program are, and what the
// stand-in recorded: one list of arguments per run.
class InstallerStandin
{
public:
#if defined(KESTROVA_SOURCE_DIR) && defined(KESTROVA_BINARY_DIR)
    static std::string Path()
    {
        return std::string(KESTROVA_SOURCE_DIR) + "/tests/support/installer-standin";
    }
    static std::string HelperProgram()
    {
        return std::string(KESTROVA_BINARY_DIR) + "/bin/UpdaterHelper";
    }
#endif

    static std::vector<std::vector<std::string>> ReadLog(const boost::filesystem::path& log)
    {
        std::vector<std::vector<std::string>> runs;
        std::ifstream in(log.string());
        std::vector<std::string> current;
        std::string line;
        while (std::getline(in, line))
        {
            if (line.empty())
            {
                runs.push_back(current);
                current.clear();
            }
            else
            {
                current.push_back(line);
            }
        }
        return runs;
    }
};

} // namespace Kestrova::Test
