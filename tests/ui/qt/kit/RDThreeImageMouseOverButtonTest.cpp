// The three-image button: a state without images of its own draws the normal ones, hover wins
// over active but not for a disabled button, hiding clears the hover state; a title too wide
// shrinks the font in half points and stops at 8 points however narrow the limit; and the button
// is drawn from its images with its title over them.
#include "ui/qt/TestApplication.h"
#include "ui/qt/kit/RDThreeImageMouseOverButton.h"

#include <QFontMetricsF>
#include <QImage>

#include <gtest/gtest.h>

namespace rdthreeimagemouseoverbuttontest {
namespace {

using Button = rdgui::RDThreeImageMouseOverButton;
using Names = Button::ImageNames;
using Part = Button::Part;
using State = Button::State;

class ThreeImageButtonTest : public testing::Test {
protected:
    ThreeImageButtonTest()
    {
        rdtest::EnsureApplication();
        // Each name one flat colour, so a picture shows which images were drawn.
        Button::SetImageProvider([](const QString& name, int height) {
            QImage image(name.contains("center") ? 1 : 6, height, QImage::Format_ARGB32);
            image.fill(name.contains("hover") ? QColor(Qt::red) : QColor(Qt::darkGreen));
            return image;
        });
    }
    ~ThreeImageButtonTest() override { Button::SetImageProvider({}); }

    static void SetNormal(Button& button)
    {
        button.setImageName(Part::Left, State::Normal, "left");
        button.setImageName(Part::Center, State::Normal, "center");
        button.setImageName(Part::Right, State::Normal, "right");
    }
};

TEST_F(ThreeImageButtonTest, StatesWithoutImagesDrawTheNormalOnesAndHoverNeedsAnEnabledButton)
{
    Button button("Connect");
    SetNormal(button);
    const Names normal{"left", "center", "right"};
    button.setMouseOver(true);
    EXPECT_EQ(button.currentImageNames(), normal);
    button.setCheckable(true);
    button.setChecked(true);
    EXPECT_EQ(button.currentImageNames(), normal);
    button.setDown(true);
    EXPECT_EQ(button.currentImageNames(), normal);
    button.setDown(false);

    // A name set before the normal one stays.
    button.setImageName(Part::Center, State::Hover, "center_hover");
    button.setImageName(Part::Center, State::Normal, "center2");
    EXPECT_EQ(button.imageName(Part::Center, State::Hover), "center_hover");
    EXPECT_EQ(button.imageName(Part::Center, State::Active), "center") << "set by the first normal name";
    EXPECT_EQ(button.currentImageNames().center, "center_hover") << "hover wins over active";
    button.setEnabled(false);
    EXPECT_EQ(button.currentImageNames().center, "center") << "a disabled button shows its active images";

    button.setEnabled(true);
    button.show();
    button.setMouseOver(true);
    button.hide();
    EXPECT_FALSE(button.isMouseOver()) << "hidden under the cursor, it loses the hover state";
}

TEST_F(ThreeImageButtonTest, ATooWideTitleShrinksByHalfPointsAndStopsAtEightPoints)
{
    QFont font;
    font.setPointSizeF(13);
    const QString title = "Connect to partner";
    const double width = QFontMetricsF(font).horizontalAdvance(title);
    const QFont fitted = Button::ShrunkToFit(font, title, width * 0.8);
    EXPECT_LE(QFontMetricsF(fitted).horizontalAdvance(title), width * 0.8);
    EXPECT_LT(fitted.pointSizeF(), 13);
    EXPECT_EQ(std::fmod(fitted.pointSizeF(), 0.5), 0.0);
    QFont larger = fitted;
    larger.setPointSizeF(fitted.pointSizeF() + 0.5);
    EXPECT_GT(QFontMetricsF(larger).horizontalAdvance(title), width * 0.8) << "the largest size that fits";

    // A maximum width at or below the padding would never fit: the shrink ends at 8 points.
    for (const int maximum : {100, 30, 10, 0 + 1}) {
        Button button(title);
        QFont start;
        start.setPointSizeF(13);
        button.setFont(start);
        button.setButtonMaximumWidth(maximum);
        button.awakeFromNib();
        EXPECT_GE(button.font().pointSizeF(), Button::kSmallestFontSize) << maximum;
        button.sizeToFit();
        EXPECT_GE(button.font().pointSizeF(), Button::kSmallestFontSize - Button::kFontStep) << maximum;
        EXPECT_LE(button.font().pointSizeF(), 13) << maximum;
        EXPECT_EQ(button.height(), Button::kDefaultHeight);
    }

    // A short title is widened to the smallest button.
    Button small("OK");
    small.sizeToFit();
    EXPECT_EQ(small.width(), Button::kMinimumButtonWidth);
    Button wide("A title long enough to pass the smallest width");
    wide.sizeToFit();
    EXPECT_EQ(wide.width(),
              wide.fontMetrics().horizontalAdvance(wide.text()) + Button::kTitlePadding);
}

TEST_F(ThreeImageButtonTest, TheButtonIsDrawnFromItsImagesWithItsTitleOverThem)
{
    Button button("Go");
    SetNormal(button);
    button.setImageName(Part::Left, State::Hover, "left_hover");
    button.setTextColor(Qt::white);
    button.sizeToFit();
    QImage picture = button.grab().toImage();
    EXPECT_EQ(QColor(picture.pixel(2, 13)), QColor(Qt::darkGreen));
    EXPECT_EQ(QColor(picture.pixel(picture.width() - 3, 13)), QColor(Qt::darkGreen));
    int white = 0;
    for (int x = 0; x < picture.width(); ++x)
        for (int y = 0; y < picture.height(); ++y)
            white += QColor(picture.pixel(x, y)).lightness() > 200;
    EXPECT_GT(white, 5) << "the title";
    button.setMouseOver(true);
    picture = button.grab().toImage();
    EXPECT_EQ(QColor(picture.pixel(2, 13)), QColor(Qt::red)) << "the hover cap";
    EXPECT_EQ(QColor(picture.pixel(picture.width() - 3, 13)), QColor(Qt::darkGreen));

    // The grey variant draws its ready-made images.
    Button::SetImageProvider({});
    rdgui::RDGreyButton grey("Cancel");
    EXPECT_EQ(grey.currentImageNames(), (Names{"grey_button_edge", "grey_button_center", "grey_button_edge"}));
    grey.setDown(true);
    EXPECT_EQ(grey.currentImageNames().center, "grey_button_center_push_in");
    grey.setDown(false);
    grey.sizeToFit();
    const QImage greyPicture = grey.grab().toImage();
    EXPECT_GT(QColor(greyPicture.pixel(grey.width() / 2, 4)).lightness(), 180);
}

TEST(VerticallyCentredTextRectTest, ALineInATallCellIsCentredAndATallTextKeepsTheCell)
{
    EXPECT_EQ(rdgui::VerticallyCentredTextRect(QRectF(0, 0, 100, 40), 16, false), QRectF(0, 12, 100, 16));
    EXPECT_EQ(rdgui::VerticallyCentredTextRect(QRectF(0, 0, 100, 40), 50, false), QRectF(0, 0, 100, 40));
    EXPECT_EQ(rdgui::VerticallyCentredTextRect(QRectF(0, 0, 100, 40), 16, true), QRectF(0, 0, 100, 40));
}

} // namespace
} // namespace rdthreeimagemouseoverbuttontest
