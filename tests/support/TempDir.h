#pragma once

#include <boost/filesystem.hpp>

namespace Kestrova::Test
{

// A fresh directory under the system temp folder, removed with its contents
// when the object goes.
class TempDir
{
public:
    TempDir()
        : mPath(boost::filesystem::temp_directory_path() /
                boost::filesystem::unique_path("kestrova-test-%%%%-%%%%-%%%%"))
    {
        boost::filesystem::create_directories(mPath);
    }
    ~TempDir()
    {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(mPath, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const boost::filesystem::path& Path() const { return mPath; }

private:
    boost::filesystem::path mPath;
};

} // namespace Kestrova::Test
