#pragma once

#include <boost/filesystem.hpp>

#include <fstream>
#include <string>

namespace Kestrova::Test
{

// Writes text to path byte for byte, creating the parent folders.
inline void WriteTextFile(const boost::filesystem::path& path, const std::string& text)
{
    boost::filesystem::create_directories(path.parent_path());
    std::ofstream file(path.string(), std::ios::binary | std::ios::trunc);
    file << text;
}

// A property list laid out the way Xcode writes it, one element per line,
// around the given dictionary body.
inline std::string PlistDocument(const std::string& dictionaryBody)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n"
           "<dict>\n" +
           dictionaryBody +
           "</dict>\n"
           "</plist>\n";
}

// The dictionary entry key -> string value, on two lines.
inline std::string StringEntry(const std::string& key, const std::string& value)
{
    return "\t<key>" + key + "</key>\n\t<string>" + value + "</string>\n";
}

// Creates an application bundle at folder whose "Contents/Info.plist" holds
// plist; returns folder.
inline boost::filesystem::path MakeBundle(const boost::filesystem::path& folder,
                                          const std::string& plist)
{
    WriteTextFile(folder / "Contents" / "Info.plist", plist);
    return folder;
}

// A bundle whose property list names only "CFBundleVersion".
inline boost::filesystem::path MakeVersionedBundle(const boost::filesystem::path& folder,
                                                   const std::string& version)
{
    return MakeBundle(folder, PlistDocument(StringEntry("CFBundleIdentifier", "com.example.app") +
                                            StringEntry("CFBundleVersion", version)));
}

} // namespace Kestrova::Test
