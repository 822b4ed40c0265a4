/*
 * Exercises UpdaterPanel on its own, with JUCE brought up by ScopedJuceGui in each fixture. The
 * panel is read through its four children, taken by position as the message label, the progress
 * bar, the Launch Installer button and the Quit button. The tests check the initial state, the
 * bounds at several panel sizes, the swap between bar and buttons done by ShowManualInstall, the
 * text set by SetMessage and the value set by SetProgress. Button clicks reach the constructor's
 * callbacks only after the message loop runs, so those tests pump it with DeliverPostedMessages.
 */
#include "updatemanager/src/updater/UpdaterPanel.h"

#include <gtest/gtest.h>

#include "tests/updater/JuceTestSupport.h"

namespace
{

using Kestrova::Updater::UpdaterPanel;

// The panel's children in the order it adds them.
struct PanelChildren
{
    juce::Label* label;
    juce::ProgressBar* bar;
    juce::TextButton* launch;
    juce::TextButton* quit;
};

// The count check is only recorded, and the casts still run. A child of the wrong type comes back
// as nullptr, which the first test asserts against.
PanelChildren ChildrenOf(UpdaterPanel& panel)
{
    EXPECT_EQ(panel.getNumChildComponents(), 4);
    return {dynamic_cast<juce::Label*>(panel.getChildComponent(0)),
            dynamic_cast<juce::ProgressBar*>(panel.getChildComponent(1)),
            dynamic_cast<juce::TextButton*>(panel.getChildComponent(2)),
            dynamic_cast<juce::TextButton*>(panel.getChildComponent(3))};
}

class UpdaterPanelTest : public ::testing::Test
{
protected:
    // Runs the message loop until everything posted so far has been handled:
    // messages are delivered in order, so the marker comes last.
    void DeliverPostedMessages()
    {
        bool delivered = false;
        // The marker is queued behind every message already posted, such as the one triggerClick
        // posts, so once it has run those have run too.
        juce::MessageManager::callAsync([&delivered] { delivered = true; });
        // At most 1000 rounds of 10 ms each, about ten seconds, before the assertion fails.
        for (int round = 0; !delivered && round < 1000; ++round)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        }
        // An ASSERT inside a void helper only leaves the helper; the calling test carries on.
        ASSERT_TRUE(delivered);
    }

    Kestrova::Test::ScopedJuceGui mJuce;
};

TEST_F(UpdaterPanelTest, StartsWithEmptyMessageAndProgressBarShown)
{
    // Empty callbacks are accepted; this test never clicks.
    UpdaterPanel panel("main", {}, {});
    const PanelChildren children = ChildrenOf(panel);
    ASSERT_NE(children.label, nullptr);
    ASSERT_NE(children.bar, nullptr);
    ASSERT_NE(children.launch, nullptr);
    ASSERT_NE(children.quit, nullptr);

    EXPECT_EQ(panel.getName(), "main");
    EXPECT_EQ(children.label->getName(), "message");
    EXPECT_TRUE(children.label->getText().isEmpty());
    EXPECT_EQ(children.label->getJustificationType(), juce::Justification::centred);
    EXPECT_EQ(children.launch->getButtonText(), "Launch Installer");
    EXPECT_EQ(children.quit->getButtonText(), "Quit");
    EXPECT_TRUE(children.label->isVisible());
    EXPECT_TRUE(children.bar->isVisible());
    // At first only the label and the bar are visible; the buttons wait for ShowManualInstall.
    EXPECT_FALSE(children.launch->isVisible());
    EXPECT_FALSE(children.quit->isVisible());
}

struct LayoutCase
{
    const char* name;
    int width;
    int height;
    juce::Rectangle<int> label;
    juce::Rectangle<int> bar;
    juce::Rectangle<int> launch;
    juce::Rectangle<int> quit;
};

class UpdaterPanelLayoutTest : public UpdaterPanelTest,
                               public ::testing::WithParamInterface<LayoutCase>
{
};

TEST_P(UpdaterPanelLayoutTest, PlacesChildren)
{
    const LayoutCase& expected = GetParam();
    UpdaterPanel panel("main", {}, {});
    // Setting the bounds lays out the children; no window is needed.
    panel.setBounds(0, 0, expected.width, expected.height);
    const PanelChildren children = ChildrenOf(panel);

    EXPECT_EQ(children.label->getBounds(), expected.label);
    EXPECT_EQ(children.bar->getBounds(), expected.bar);
    EXPECT_EQ(children.launch->getBounds(), expected.launch);
    EXPECT_EQ(children.quit->getBounds(), expected.quit);
}

// In every case the label spans the full width and the top half of the height, rounded down. The
// bar sits 10 pixels in from each side, with height min(half height, 30). Both buttons are 110 by
// 24, at x 20 and x 170. For example, 301 by 41 gives a label 301 by 20 and a bar 281 by 20.
INSTANTIATE_TEST_SUITE_P(Sizes, UpdaterPanelLayoutTest,
                         ::testing::Values(
                             // The window's panel: the bar is capped at 30 pixels.
                             LayoutCase{"Window",
                                        300,
                                        100,
                                        {0, 0, 300, 50},
                                        {10, 45, 280, 30},
                                        {20, 51, 110, 24},
                                        {170, 51, 110, 24}},
                             // Half the height is exactly the cap.
                             LayoutCase{"Height60",
                                        300,
                                        60,
                                        {0, 0, 300, 30},
                                        {10, 15, 280, 30},
                                        {20, 21, 110, 24},
                                        {170, 21, 110, 24}},
                             // Below the cap the bar is half as high as the panel.
                             LayoutCase{"Height40",
                                        300,
                                        40,
                                        {0, 0, 300, 20},
                                        {10, 10, 280, 20},
                                        {20, 6, 110, 24},
                                        {170, 6, 110, 24}},
                             // Odd sizes round toward zero.
                             LayoutCase{"OddSize",
                                        301,
                                        41,
                                        {0, 0, 301, 20},
                                        {10, 10, 281, 20},
                                        {20, 6, 110, 24},
                                        {170, 6, 110, 24}}),
                         [](const ::testing::TestParamInfo<LayoutCase>& info)
                         { return info.param.name; });

TEST_F(UpdaterPanelTest, ManualInstallSwapsProgressBarForButtons)
{
    UpdaterPanel panel("main", {}, {});
    const PanelChildren children = ChildrenOf(panel);

    // The label stays visible in both modes; only the bar and the buttons swap.
    panel.ShowManualInstall(true);
    EXPECT_FALSE(children.bar->isVisible());
    EXPECT_TRUE(children.launch->isVisible());
    EXPECT_TRUE(children.quit->isVisible());
    EXPECT_TRUE(children.label->isVisible());

    // The swap reverses fully, back to the initial visibility.
    panel.ShowManualInstall(false);
    EXPECT_TRUE(children.bar->isVisible());
    EXPECT_FALSE(children.launch->isVisible());
    EXPECT_FALSE(children.quit->isVisible());
}

TEST_F(UpdaterPanelTest, SetMessageShowsTextGivenAsUtf8)
{
    UpdaterPanel panel("main", {}, {});
    const PanelChildren children = ChildrenOf(panel);

    panel.SetMessage("Downloading latest version...");
    EXPECT_EQ(children.label->getText(), "Downloading latest version...");

    // The bytes are read as UTF-8, so the label must equal the same bytes decoded through
    // CharPointer_UTF8 rather than read one character per byte.
    panel.SetMessage("Mise \xc3\xa0 jour");
    EXPECT_EQ(children.label->getText(),
              juce::String(juce::CharPointer_UTF8("Mise \xc3\xa0 jour")));
}

TEST_F(UpdaterPanelTest, ProgressBarShowsTheProgressField)
{
    UpdaterPanel panel("main", {}, {});
    panel.setBounds(0, 0, 300, 100);
    // Accessibility is only offered for components on the desktop.
    panel.addToDesktop(0);
    const PanelChildren children = ChildrenOf(panel);
    // The bar reports the variable it is bound to through its value interface.
    auto* handler = children.bar->getAccessibilityHandler();
    ASSERT_NE(handler, nullptr);
    ASSERT_NE(handler->getValueInterface(), nullptr);
    EXPECT_EQ(handler->getValueInterface()->getCurrentValue(), 0.0);

    panel.SetProgress(0.25);
    EXPECT_EQ(handler->getValueInterface()->getCurrentValue(), 0.25);
    panel.SetProgress(-1.0);
    // Negative values are stored as given. Only the drawing treats them as no progress.
    EXPECT_EQ(handler->getValueInterface()->getCurrentValue(), -1.0);
}

TEST_F(UpdaterPanelTest, ClickedButtonsCallTheirOwnCallback)
{
    int launches = 0;
    int quits = 0;
    // Each callback counts only its own calls.
    UpdaterPanel panel(
        "main", [&launches] { ++launches; }, [&quits] { ++quits; });
    const PanelChildren children = ChildrenOf(panel);
    panel.ShowManualInstall(true);

    children.launch->triggerClick();
    // The callback runs only once the posted click message is delivered.
    DeliverPostedMessages();
    EXPECT_EQ(launches, 1);
    EXPECT_EQ(quits, 0);

    children.quit->triggerClick();
    DeliverPostedMessages();
    // The launch count stays at 1, showing that each button holds its own callback.
    EXPECT_EQ(launches, 1);
    EXPECT_EQ(quits, 1);
}

TEST_F(UpdaterPanelTest, ClickWithEmptyCallbackDoesNothing)
{
    UpdaterPanel panel("main", {}, {});
    const PanelChildren children = ChildrenOf(panel);
    panel.ShowManualInstall(true);

    // Clicks with empty callbacks must neither fail nor change which children are shown.
    children.launch->triggerClick();
    children.quit->triggerClick();
    DeliverPostedMessages();

    EXPECT_TRUE(children.launch->isVisible());
    EXPECT_TRUE(children.quit->isVisible());
    EXPECT_FALSE(children.bar->isVisible());
}

} // namespace
