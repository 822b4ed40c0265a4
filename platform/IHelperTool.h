#pragma once

#include <string>

namespace Kestrova::Platform
{

// Makes the privileged helper tool available: the administrator's consent
// and the installation (or start) of the helper under its label, as one step.
class IHelperTool
{
public:
    virtual ~IHelperTool() = default;

    // True once the helper answers at its endpoint; false when the user
    // refuses or cancels, or the helper cannot be installed or started.
    virtual bool MakeAvailable(const std::string& label) = 0;
};

} // namespace Kestrova::Platform
