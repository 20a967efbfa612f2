// The small cells drawn as a person sees them: a long button title wraps over several lines, a
// check box with a tall cell keeps its box and first line at the top, a line in a tall text cell
// is drawn in its middle (a text taller than the cell from its top), and the mouse-over button
// tells when the cursor comes and goes.
#include "ui/qt/TestApplication.h"
#include "ui/qt/kit/RDButtonCells.h"
#include "ui/qt/kit/RDThreeImageMouseOverButton.h"

#include <QApplication>
#include <QEnterEvent>
#include <QImage>

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace rdbuttoncellstest {
namespace {

// The first and last rows of the picture holding a pixel darker than its corner's.
std::optional<std::pair<int, int>> DarkRows(const QImage& picture, int darkerBy = 80)
{
    const int background = qGray(picture.pixel(picture.width() - 1, picture.height() - 1));
    std::optional<std::pair<int, int>> rows;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (qGray(picture.pixel(x, y)) < background - darkerBy) {
                rows = rows ? std::make_pair(rows->first, y) : std::make_pair(y, y);
                break;
            }
    return rows;
}

TEST(RDButtonCellsTest, ALongButtonTitleWrapsOverSeveralLines)
{
    rdtest::EnsureApplication();
    rdgui::RDMultiLineButtonCell button(QStringLiteral("Allow the partner to see this computer's screen"));
    const int lineHeight = button.fontMetrics().height();
    EXPECT_GE(button.heightForWidth(120), 2 * lineHeight);
    button.resize(120, button.heightForWidth(120));
    const auto rows = DarkRows(button.grab().toImage());
    ASSERT_TRUE(rows);
    EXPECT_GT(rows->second - rows->first, lineHeight) << "drawn on more than one line";
}

TEST(RDButtonCellsTest, TheCheckBoxAndItsFirstLineSitAtTheTopOfATallCell)
{
    rdtest::EnsureApplication();
    rdgui::RDTopAlignedSwitchButtonCell box(QStringLiteral("Remember"));
    box.resize(200, 90);
    EXPECT_EQ(box.indicatorRect().topLeft(), QPoint(0, 0));
    EXPECT_EQ(box.titleRect().top(), 0);
    const auto rows = DarkRows(box.grab().toImage(), 40);
    ASSERT_TRUE(rows);
    EXPECT_LT(rows->first, 6);
    EXPECT_LT(rows->second, 45) << "nothing in the cell's lower half";
    box.click();
    EXPECT_TRUE(box.isChecked());
}

TEST(RDButtonCellsTest, ALineInATallTextCellIsDrawnInItsMiddleAndATallTextFromItsTop)
{
    rdtest::EnsureApplication();
    rdgui::RDVerticalCenterTextFieldCell cell(QStringLiteral("Partner ID"));
    cell.resize(200, 60);
    const QRect drawn = cell.drawingRect();
    EXPECT_NEAR(drawn.center().y(), 30, 2);
    EXPECT_EQ(drawn.height(), cell.fontMetrics().height());
    const auto rows = DarkRows(cell.grab().toImage());
    ASSERT_TRUE(rows);
    EXPECT_GT(rows->first, 15);
    EXPECT_LT(rows->second, 45);

    rdgui::RDVerticalCenterTextFieldCell tall(QStringLiteral("one\ntwo\nthree\nfour"));
    tall.resize(200, 20);
    EXPECT_EQ(tall.drawingRect(), tall.contentsRect());
}

TEST(RDButtonCellsTest, TheMouseOverButtonTellsWhenTheCursorComesAndGoes)
{
    rdtest::EnsureApplication();
    rdgui::MouseOverStateButton button(QStringLiteral("Help"));
    std::vector<bool> told;
    QObject::connect(&button, &rdgui::MouseOverStateButton::mouseOverChanged, [&](bool over) { told.push_back(over); });
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.isMouseOver());
    EXPECT_TRUE(button.property("mouseOver").toBool()) << "readable as a property, for bindings";
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
}

} // namespace
} // namespace rdbuttoncellstest
