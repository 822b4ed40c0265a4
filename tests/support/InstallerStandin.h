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

    // Writes an executable script, for installers that behave otherwise.
    static void WriteScript(const boost::filesystem::path& path, const std::string& text)
    {
        {
            std::ofstream out(path.string());
            out << text;
        }
        boost::filesystem::permissions(
            path, boost::filesystem::owner_all | boost::filesystem::group_read |
                      boost::filesystem::group_exe | boost::filesystem::others_read |
                      boost::filesystem::others_exe);
    }

    // A package the stand-in can install: a folder holding payload/<file>.
    static boost::filesystem::path MakePackage(const boost::filesystem::path& path,
                                               const std::string& file, const std::string& content)
    {
        boost::filesystem::create_directories(path / "payload");
        std::ofstream((path / "payload" / file).string()) << content;
        return path;
    }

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
