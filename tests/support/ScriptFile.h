#pragma once

#include <boost/filesystem.hpp>

#include <fstream>
#include <string>

namespace Kestrova::Test
{

// Writes an executable /bin/sh script: the stand-in tools of the tests.
inline boost::filesystem::path WriteScript(const boost::filesystem::path& path,
                                           const std::string& body)
{
    {
        std::ofstream out(path.string(), std::ios::binary | std::ios::trunc);
        out << "#!/bin/sh\n" << body << "\n";
    }
    boost::filesystem::permissions(path, boost::filesystem::owner_all |
                                             boost::filesystem::group_read |
                                             boost::filesystem::group_exe);
    return path;
}

// The whole content of a file, empty when it cannot be read.
inline std::string ReadFile(const boost::filesystem::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace Kestrova::Test
