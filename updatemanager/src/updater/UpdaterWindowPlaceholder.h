#pragma once

#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

#include "updatemanager/src/updater/UpdaterPanel.h"

namespace Kestrova::Updater
{

// Temporary stand-in for UpdaterWindow until the update manager exists. It
// offers the same surface to the application (construction from SKU and
// server, Init, ShouldRelaunch), shows the panel, updates nothing, quits when
// closed and never asks for a relaunch. Remove it when UpdaterWindow lands.
class UpdaterWindowPlaceholder : public juce::DocumentWindow
{
public:
    UpdaterWindowPlaceholder(const std::string& productSku, const std::string& server);
    ~UpdaterWindowPlaceholder() override;

    void Init();
    bool ShouldRelaunch() const { return false; }

    void closeButtonPressed() override;

private:
    UpdaterPanel mPanel;
    std::string mProductSku;

    JUCE_DECLARE_NON_COPYABLE(UpdaterWindowPlaceholder)
};

} // namespace Kestrova::Updater
