// Arbitrary bytes as the "Info.plist" of a bundle, read by the reader and by
// the file finder that uses it.
#include "basictools/PlistReader.h"
#include "tests/fuzz/FuzzSupport.h"
#include "updatemanager/src/scanner/FileVersionFinder.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    Kestrova::Fuzz::SilenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto bundle = Kestrova::Fuzz::WorkDir().Path() / "Fuzz.app";
    const auto plist = bundle / "Contents" / "Info.plist";
    Kestrova::Fuzz::WriteInput(plist, data, size);

    const Kestrova::PlistReader reader(plist);
    reader.GetBundleVersion();
    reader.GetStringProperty("CFBundleIdentifier", "default");
    reader.GetPropertyNode("CFBundleShortVersionString");

    std::string version;
    bool found = false;
    Kestrova::UpdateManager::FileVersionFinder(bundle.string()).Get(version, found);
    return 0;
}
