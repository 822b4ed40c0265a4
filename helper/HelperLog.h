#pragma once

#include <string>

namespace Kestrova::Helper
{

// The helper's diagnostics: one line per call on standard error, written in
// one piece so lines of concurrent connections do not mix.
class HelperLog
{
public:
    static void Write(const std::string& text);
    // Peer-supplied text made fit for one log line: control bytes become '?'
    // and very long texts are cut.
    static std::string Printable(const std::string& text);
};

} // namespace Kestrova::Helper
