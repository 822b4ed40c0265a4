#pragma once

#include <dlfcn.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace Kestrova::Test
{

// Brings up JUCE's GUI for a test as it is in the updater process: as a
// standalone application. JUCE then installs its own X error handler; without
// it, Xlib's default handler ends the process on the first request that names
// a window-manager atom a bare X server (Xvfb) does not have.
class ScopedJuceGui
{
public:
    ScopedJuceGui() = default;

private:
    // JUCE only asks whether an application factory is set; it is never
    // called outside JUCEApplicationBase::main.
    struct StandaloneMarker
    {
        StandaloneMarker()
        {
            // JUCE loads Xlib at start-up and unloads it at shut-down. Xlib's
            // own lasting allocations then lose their only references and the
            // leak checker of sanitized builds reports them; kept loaded, they
            // stay reachable.
            for (const char* library : {"libX11.so.6", "libXext.so.6"})
            {
                dlopen(library, RTLD_NOW | RTLD_NODELETE);
            }
            if (juce::JUCEApplicationBase::createInstance == nullptr)
            {
                juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
                { return nullptr; };
            }
        }
    };

    StandaloneMarker mMarker;
    juce::ScopedJuceInitialiser_GUI mInitialiser;
};

} // namespace Kestrova::Test
