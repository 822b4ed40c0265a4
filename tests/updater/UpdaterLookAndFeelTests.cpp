#include "updatemanager/src/updater/lookandfeel/UpdaterLookAndFeel.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tests/updater/JuceTestSupport.h"

namespace
{

using Kestrova::Updater::UpdaterLookAndFeel;

constexpr juce::uint32 kLightBlue = 0xffadd8e6;
constexpr juce::uint32 kBarBackground = 0xffeeeeee;

class UpdaterLookAndFeelTest : public ::testing::Test
{
protected:
    UpdaterLookAndFeelTest() { mBar.setLookAndFeel(&mLookAndFeel); }
    ~UpdaterLookAndFeelTest() override { mBar.setLookAndFeel(nullptr); }

    // Draws the bar as the framework would into a fresh image, pre-filled
    // with a colour the drawing never uses so that untouched pixels show.
    juce::Image Draw(int width, int height, double progress, const juce::String& text)
    {
        juce::Image image(juce::Image::ARGB, width, height, false);
        image.clear(image.getBounds(), juce::Colours::red);
        juce::Graphics graphics(image);
        mLookAndFeel.drawProgressBar(graphics, mBar, width, height, progress, text);
        return image;
    }

    // Counts the pixels of a column range that have exactly the colour.
    static int CountPixels(const juce::Image& image, int fromX, int toX, juce::uint32 argb)
    {
        int count = 0;
        for (int y = 0; y < image.getHeight(); ++y)
        {
            for (int x = fromX; x < toX; ++x)
            {
                count += image.getPixelAt(x, y).getARGB() == argb ? 1 : 0;
            }
        }
        return count;
    }

    Kestrova::Test::ScopedJuceGui mJuce;
    UpdaterLookAndFeel mLookAndFeel;
    double mProgress = 0.0;
    juce::ProgressBar mBar{mProgress};
};

TEST_F(UpdaterLookAndFeelTest, UsesLightBlueOnTheDefaultBackground)
{
    EXPECT_EQ(mLookAndFeel.findColour(juce::ProgressBar::foregroundColourId).getARGB(), kLightBlue);
    EXPECT_EQ(mLookAndFeel.findColour(juce::ProgressBar::backgroundColourId).getARGB(),
              kBarBackground);
    EXPECT_NE(dynamic_cast<juce::LookAndFeel_V3*>(&mLookAndFeel), nullptr);
}

TEST_F(UpdaterLookAndFeelTest, HalfProgressFillsHalfTheWidthAndShowsTheText)
{
    const int width = 280;
    const int height = 30;
    const juce::Image image = Draw(width, height, 0.5, "50%");

    // Rows at the top and bottom lie outside the text: a clean edge at 140.
    for (int y : {0, height - 1})
    {
        for (int x = 0; x < width; ++x)
        {
            ASSERT_EQ(image.getPixelAt(x, y).getARGB(), x < 140 ? kLightBlue : kBarBackground)
                << "at " << x << "," << y;
        }
    }
    // The text is drawn over both halves in the colour contrasting with both.
    const juce::uint32 textColour =
        juce::Colour::contrasting(juce::Colour(kBarBackground), juce::Colour(kLightBlue)).getARGB();
    EXPECT_GT(CountPixels(image, 0, width, textColour), 0);
    EXPECT_EQ(CountPixels(image, 0, width, juce::Colours::red.getARGB()), 0);
}

TEST_F(UpdaterLookAndFeelTest, FillWidthIsTruncated)
{
    const juce::Image image = Draw(10, 4, 0.39, {});
    EXPECT_EQ(CountPixels(image, 0, 3, kLightBlue), 3 * 4);
    EXPECT_EQ(CountPixels(image, 3, 10, kBarBackground), 7 * 4);
}

struct PlainBarCase
{
    const char* name;
    double progress;
    juce::uint32 colour;
};

class UpdaterLookAndFeelPlainBarTest : public UpdaterLookAndFeelTest,
                                       public ::testing::WithParamInterface<PlainBarCase>
{
};

// Without text the bar is a single colour: full above 1, empty for values
// that carry no progress, and never animated.
TEST_P(UpdaterLookAndFeelPlainBarTest, DrawsOneColour)
{
    const int width = 280;
    const int height = 30;
    const juce::Image image = Draw(width, height, GetParam().progress, {});
    EXPECT_EQ(CountPixels(image, 0, width, GetParam().colour), width * height);
}

INSTANTIATE_TEST_SUITE_P(ClampedProgress, UpdaterLookAndFeelPlainBarTest,
                         ::testing::Values(PlainBarCase{"AboveOne", 1.7, kLightBlue},
                                           PlainBarCase{"One", 1.0, kLightBlue},
                                           PlainBarCase{"Negative", -1.0, kBarBackground},
                                           PlainBarCase{"Zero", 0.0, kBarBackground},
                                           PlainBarCase{"NaN", std::nan(""), kBarBackground}),
                         [](const ::testing::TestParamInfo<PlainBarCase>& info)
                         { return info.param.name; });

} // namespace
