// Arbitrary bytes as a scanner definition file, loaded and fully scanned.
#include "tests/fuzz/FuzzSupport.h"
#include "updatemanager/src/scanner/Scanner.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    Kestrova::Fuzz::SilenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto definition = Kestrova::Fuzz::WorkDir().Path() / "definition.json";
    Kestrova::Fuzz::WriteInput(definition, data, size);

    const Kestrova::UpdateManager::Scanner scanner(definition);
    for (const auto& entry : scanner.Scan())
    {
        scanner.Scan(entry.first.first);
    }
    scanner.Scan("ABC");
    return 0;
}
