// Window backgrounds of every identifier, as drawn, and the footer button bar that lines the
// window's buttons up above the footer line.
#include "ui/qt/TestApplication.h"
#include "ui/qt/kit/ButtonBar.h"
#include "ui/qt/kit/RDBackgroundView.h"
#include "ui/qt/kit/ViewCategories.h"

#include <QImage>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace rdbackgroundviewtest {
namespace {

using rdgui::RDBackgroundView;

RDBackgroundView* BackgroundOf(QWidget& view)
{
    return view.findChild<RDBackgroundView*>(QString(), Qt::FindDirectChildrenOnly);
}

TEST(RDBackgroundViewTest, EveryIdentifierGetsItsParts)
{
    rdtest::EnsureApplication();
    const int stretch = RDBackgroundView::imageNamed(QStringLiteral("buddy_background_stretch")).height();
    const int footer = RDBackgroundView::imageNamed(QStringLiteral("control_footer")).height();
    ASSERT_GT(stretch, 0);
    ASSERT_GT(footer, 0);
    struct Case {
        int identifier;
        bool view;
        bool main;
        bool footer;
    };
    const Case cases[] = {{0, false, false, false}, {1, true, false, false}, {2, true, true, true},
                          {3, true, false, false},  {4, true, true, true},   {5, true, true, false},
                          {6, true, true, true},    {7, true, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        QWidget content;
        content.resize(400, 300);
        RDBackgroundView::backgroundWithID(c.identifier, content, false);
        RDBackgroundView* background = BackgroundOf(content);
        ASSERT_EQ(background != nullptr, c.view);
        if (!background)
            continue;
        EXPECT_EQ(content.children().first(), background) << "behind the other children";
        EXPECT_EQ(background->hasMainImage(), c.main);
        EXPECT_EQ(background->hasFooterImage(), c.footer);
        if (c.main)
            EXPECT_EQ(background->mainImageRect(), QRect(0, 300 - stretch, 400, stretch)) << "at the bottom, natural height";
        if (c.footer) {
            // From x 10 to x 390, its lower edge 40 above the bottom.
            EXPECT_EQ(background->footerImageRect(), QRect(10, 300 - 40 - footer, 380, footer));
            EXPECT_EQ(background->footerHeight(), 40 + footer);
        } else {
            EXPECT_EQ(background->footerHeight(), 0);
        }
    }
    EXPECT_EQ(RDBackgroundView::backgroundNameFor(7), std::nullopt);
    EXPECT_EQ(RDBackgroundView::footerNameFor(7), std::nullopt);
    EXPECT_EQ(RDBackgroundView::footerNameFor(5), QString());
}

TEST(RDBackgroundViewTest, TheDrawnWindowShowsItsPartsAndFollowsItsSize)
{
    rdtest::EnsureApplication();
    QWidget content;
    content.resize(400, 300);
    RDBackgroundView::backgroundWithID(2, content, false);
    const QImage footer = RDBackgroundView::imageNamed(QStringLiteral("control_footer"));
    const QImage stretch = RDBackgroundView::imageNamed(QStringLiteral("buddy_background_stretch"));
    QImage drawn = content.grab().toImage();
    const int footerTop = 300 - 40 - footer.height();
    EXPECT_EQ(drawn.pixelColor(200, footerTop), footer.pixelColor(0, 0));
    EXPECT_NE(drawn.pixelColor(5, footerTop), footer.pixelColor(0, 0)) << "inset from the sides";
    EXPECT_EQ(drawn.pixelColor(200, 299), stretch.pixelColor(0, stretch.height() - 1));

    // Scaled, the main image covers the whole view; resized, the parts follow.
    QWidget scaled;
    scaled.resize(200, 500);
    RDBackgroundView::backgroundWithID(6, scaled, true);
    EXPECT_EQ(BackgroundOf(scaled)->mainImageRect(), QRect(0, 0, 200, 500));
    scaled.show();
    scaled.resize(300, 600);
    EXPECT_EQ(BackgroundOf(scaled)->mainImageRect(), QRect(0, 0, 300, 600));
    EXPECT_EQ(BackgroundOf(scaled)->footerImageRect().right(), 300 - 10 - 1);
    EXPECT_EQ(RDBackgroundView::colorFromImage(stretch), stretch.pixelColor(0, 0));
}

TEST(RDBackgroundViewTest, TheCustomColourFlagMakesNoBackgroundView)
{
    rdtest::EnsureApplication();
    QWidget content;
    content.resize(400, 300);
    RDBackgroundView::backgroundWithID(5, content, false, true);
    EXPECT_EQ(BackgroundOf(content), nullptr);
}

class ButtonBarTest : public testing::Test {
protected:
    ButtonBarTest()
    {
        rdtest::EnsureApplication();
        view.resize(400, 300);
        RDBackgroundView::backgroundWithID(2, view, false);
    }

    // A button whose lower edge lies `bottom` above the view's bottom.
    QPushButton* Button(const QString& title, int x, int bottom, const char* anchor = nullptr)
    {
        auto* button = new QPushButton(title, &view);
        button->setGeometry(x, 300 - bottom - 24, 60, 24);
        if (anchor)
            button->setProperty(rdgui::kFooterAnchorProperty, QString::fromLatin1(anchor));
        return button;
    }

    QWidget view;
};

TEST_F(ButtonBarTest, ButtonsLineUpFromBothEdgesInTheirOrderAndCentreInTheFooter)
{
    // Given out of order: the bar keeps the order of their places.
    QPushButton* second = Button(QStringLiteral("Second"), 120, 10);
    QPushButton* first = Button(QStringLiteral("First"), 20, 10);
    QPushButton* right = Button(QStringLiteral("Close"), 300, 12, "right");
    QPushButton* rightInner = Button(QStringLiteral("Help"), 200, 12, "right");
    QPushButton* centred = Button(QStringLiteral("Centre"), 170, 10, "centre");
    QPushButton* low = Button(QStringLiteral("Low"), 5, 0);
    QPushButton* high = Button(QStringLiteral("High"), 5, 30);
    QPushButton* hidden = Button(QStringLiteral("Hidden"), 250, 10);
    hidden->hide();
    const QRect untouched[] = {centred->geometry(), low->geometry(), high->geometry(), hidden->geometry()};

    rdgui::organizeButtonBar(view);

    const int footerHeight = BackgroundOf(view)->footerHeight();
    const auto centredBottom = [&](const QPushButton* b) {
        return 300 - int(std::lround((footerHeight - b->height()) * 0.5 - 1.5)) - b->height();
    };
    EXPECT_EQ(first->x(), 10);
    EXPECT_EQ(second->x(), 10 + first->width());
    EXPECT_EQ(first->width(), first->sizeHint().width()) << "sized to its title";
    EXPECT_EQ(right->x() + right->width(), 400 - 10);
    EXPECT_EQ(rightInner->x() + rightInner->width(), right->x());
    for (const QPushButton* b : {first, second, right, rightInner})
        EXPECT_EQ(b->y(), centredBottom(b)) << b->text().toStdString();
    EXPECT_EQ(centred->geometry(), untouched[0]);
    EXPECT_EQ(low->geometry(), untouched[1]);
    EXPECT_EQ(high->geometry(), untouched[2]);
    EXPECT_EQ(hidden->geometry(), untouched[3]);
}

TEST_F(ButtonBarTest, WithoutAFooterTheButtonsKeepTheirHeightOnTheView)
{
    QWidget bare;
    bare.resize(400, 300);
    auto* button = new QPushButton(QStringLiteral("OK"), &bare);
    button->setGeometry(50, 300 - 10 - 24, 60, 24);
    const int y = button->y();
    rdgui::organizeButtonBar(bare);
    EXPECT_EQ(button->x(), 10);
    EXPECT_EQ(button->y(), y);
}

TEST_F(ButtonBarTest, ButtonsAtOnePlaceTakeTheLargestSize)
{
    QPushButton* shortTitle = Button(QStringLiteral("Go"), 50, 100);
    QPushButton* longTitle = Button(QStringLiteral("A much longer title"), 50, 100);
    QPushButton* excluded = Button(QStringLiteral("Excluded"), 50, 100);
    excluded->resize(7, 7);
    QPushButton* elsewhere = Button(QStringLiteral("Go"), 200, 100);
    rdgui::sizeButtons(view, {excluded});
    EXPECT_EQ(shortTitle->size(), longTitle->size());
    EXPECT_EQ(longTitle->width(), longTitle->sizeHint().width());
    EXPECT_EQ(excluded->size(), QSize(7, 7));
    EXPECT_EQ(elsewhere->width(), elsewhere->sizeHint().width());
}

TEST(ViewCategoriesTest, WheelLinesGreysAndLayers)
{
    EXPECT_FLOAT_EQ(rdgui::lineValueForPixelValue(25), 2.5f) << "10 pixels a line by default";
    EXPECT_FLOAT_EQ(rdgui::lineValueForPixelValue(25, 0), 0);
    EXPECT_FLOAT_EQ(rdgui::lineValueForPixelValue(25, -4), 0);
    EXPECT_FLOAT_EQ(rdgui::pixelValueForLineValue(3, 12), 36);
    const QColor grey = rdgui::grayScaleColor(QColor(255, 0, 0));
    EXPECT_NEAR(grey.redF(), 1.0 / 3, 1e-3);
    EXPECT_EQ(grey.red(), grey.green());
    EXPECT_EQ(grey.green(), grey.blue());
    EXPECT_NEAR(grey.alphaF(), 1.0, 1e-6);
    EXPECT_NEAR(rdgui::grayScaleColor(QColor(0, 0, 255, 128)).alphaF(), 128.0 / 255, 1e-3);
    EXPECT_TRUE(rdgui::canLayer());
}

} // namespace
} // namespace rdbackgroundviewtest
