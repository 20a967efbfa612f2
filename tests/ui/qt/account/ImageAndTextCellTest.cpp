// The contacts list's row cell: where its parts go for a cell frame, which pictures and colours a
// row under the mouse or highlighted gets, and its size.
#include "ui/qt/account/ImageAndTextCell.h"

#include "ui/qt/kit/RDColor.h"
#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <cmath>

namespace imageandtextcelltest {
namespace {

using rdgui::ImageAndTextCell;

// One flat colour fills the whole picture, so a single pixel read back tells which picture the
// cell chose. The fixture keeps to red for plain pictures and blue for highlight ones.
QPixmap Picture(int width, int height, QColor color = Qt::red)
{
    QPixmap picture(width, height);
    picture.fill(color);
    return picture;
}

// A part that has no place in the row reads as QRect() here, and the tests for a missing arrow or
// picture compare with that.
QRect Frame(const ImageAndTextCell::Layout& layout, const char* key) { return layout.value(QString::fromLatin1(key)); }

class ImageAndTextCellTest : public testing::Test {
protected:
    // QPixmap needs a running application, so that is ensured before the first picture is made.
    // The three kinds of picture differ in size (16x16, 14x10, 20x20), so a frame's width shows
    // whose it is.
    ImageAndTextCellTest()
    {
        rdtest::EnsureApplication();
        cell.setBuddyImage(Picture(16, 16));
        cell.setHighlightBuddyImage(Picture(16, 16, Qt::blue));
        cell.setGroupImage(Picture(14, 10));
        cell.setGroupHighlightImage(Picture(14, 10, Qt::blue));
        cell.setMouseOverImage(Picture(20, 20));
        cell.setMouseOverHighlightImage(Picture(20, 20, Qt::blue));
        cell.setTitle(QStringLiteral("Anna"));
    }
    // Measured with the cell's own font, so the expected places hold whatever font the machine
    // falls back to.
    int TextWidth(const QString& text) const
    {
        return QFontMetrics(cell.font()).boundingRect(QRect(0, 0, 1000, 20), Qt::AlignLeft | Qt::AlignTop, text).width();
    }

    ImageAndTextCell cell;
    // Columns 10 to 209 and rows 40 to 59. The origin is not zero, so a layout that forgot to add
    // it would fail.
    const QRect frame{10, 40, 200, 20};
};

TEST_F(ImageAndTextCellTest, ArrowButtonIsASixteenPixelSquareCentredInTheRightmostSquare)
{
    // The rightmost square of a 20-pixel row starts at 190; the button leaves (20 - 16) / 2 = 2
    // pixels around itself, so it starts at 192, 42. A 24-pixel row leaves 4: 76 + 4 = 80.
    EXPECT_EQ(ImageAndTextCell::popupButtonFrameWithCellFrame(frame), QRect(210 - 18, 42, 16, 16));
    EXPECT_EQ(ImageAndTextCell::popupButtonFrameWithCellFrame(QRect(0, 0, 100, 24)), QRect(100 - 20, 4, 16, 16));
}

TEST_F(ImageAndTextCellTest, LaysOutPictureNameGroupPictureAndArrowFromTheInsets)
{
    // Without the mouse over it or a highlight, the row would get no arrow and its right part
    // would be laid out differently.
    cell.setMouseOver(true);
    const auto layout = cell.rectListWithFrame(frame, false);
    // Insets of 5 pixels leave columns 15 to 204 for the parts; the arrow's 20 pixels then start
    // at 185.
    EXPECT_EQ(Frame(layout, ImageAndTextCell::kImageFrame), QRect(15, 40, 16, 20));
    EXPECT_EQ(Frame(layout, ImageAndTextCell::kArrowFrame), QRect(205 - 20, 40, 20, 20));
    // The short name pulls the group picture to 5 pixels after its end.
    const QRect label = Frame(layout, ImageAndTextCell::kLabelFrame);
    EXPECT_EQ(label.x(), 15 + 16 + 5);
    // QRect::right() is the last column inside, hence the + 1. The label's room ends at 171, where
    // the group picture would stand if the name were long.
    EXPECT_EQ(label.right() + 1, 185 - 14);
    EXPECT_EQ(Frame(layout, ImageAndTextCell::kGroupFrame), QRect(label.x() + TextWidth("Anna") + 5, 40, 14, 20));
    const int textHeight = QFontMetrics(cell.font()).height();
    EXPECT_EQ(label.height(), textHeight);
    // Floor, not integer division: text of 21 pixels in this row gives -1, where division would
    // round to 0.
    EXPECT_EQ(label.y(), 40 + int(std::floor((20 - textHeight) / 2.0)));
    EXPECT_EQ(cell.imageBoundsWithCellFrame(frame), QRect(15, 40, 16, 20));
    // The edit field ignores the right inset and runs to the cell's edge.
    EXPECT_EQ(cell.editFrameWithCellFrame(frame).right() + 1, 210);
}

TEST_F(ImageAndTextCellTest, ALongNameLeavesTheGroupPictureAtTheRight)
{
    // Far wider than the row, so the group picture stops at its rightmost place, 205 - 14 = 191;
    // no arrow takes room since the mouse is elsewhere.
    cell.setTitle(QString(80, QLatin1Char('W')));
    EXPECT_EQ(Frame(cell.rectListWithFrame(frame, false), ImageAndTextCell::kGroupFrame), QRect(205 - 14, 40, 14, 20));
}

TEST_F(ImageAndTextCellTest, ASuppressedArrowHasNoFrameAndTheLabelReachesTheGroupPicture)
{
    // The mouse is over the row, so only the suppression can explain the missing arrow.
    cell.setMouseOver(true);
    cell.setArrowSuppressed(true);
    cell.setGroupImage({});
    cell.setGroupHighlightImage({});
    const auto layout = cell.rectListWithFrame(frame, false);
    EXPECT_EQ(Frame(layout, ImageAndTextCell::kArrowFrame), QRect());
    EXPECT_EQ(Frame(layout, ImageAndTextCell::kGroupFrame), QRect());
    EXPECT_EQ(Frame(layout, ImageAndTextCell::kLabelFrame).right() + 1, 205);
    EXPECT_TRUE(cell.mouseOverArrowImage(false).isNull());
    EXPECT_FALSE(cell.mouseOverArrowBorderColor(false).isValid());
}

TEST_F(ImageAndTextCellTest, ARowWithoutBuddyPictureAndWithATitleIsAGroup)
{
    EXPECT_FALSE(cell.isGroupCell());
    cell.setBuddyImage({});
    EXPECT_TRUE(cell.isGroupCell());
    EXPECT_EQ(Frame(cell.rectListWithFrame(frame, false), ImageAndTextCell::kImageFrame), QRect());
    // No buddy picture alone does not make a group: the title must be there too.
    cell.setTitle({});
    EXPECT_FALSE(cell.isGroupCell());
}

TEST_F(ImageAndTextCellTest, PicturesAndArrowFollowTheHighlightAndTheKeyWindow)
{
    const auto color = [](const QPixmap& picture) { return picture.toImage().pixelColor(0, 0); };
    const QColor arrowBorder = rdgui::RDColor::colorWithName(rdgui::RDColor::kBuddyListArrowBorderColor);
    // Two invalid colours would compare equal, and the border checks below would then prove
    // nothing.
    ASSERT_TRUE(arrowBorder.isValid());
    // Neither under the mouse nor highlighted: no arrow.
    EXPECT_TRUE(cell.mouseOverArrowImage(false).isNull());
    // Under the mouse.
    cell.setMouseOver(true);
    EXPECT_EQ(color(cell.mouseOverArrowImage(false)), QColor(Qt::red));
    EXPECT_EQ(cell.mouseOverArrowBorderColor(false), arrowBorder);
    // Highlighted in a window that is not key: the plain pictures and arrow.
    cell.setHighlighted(true);
    // The result, not the highlight flag itself, is what the picture getters take: a highlight
    // counts only together with a key window.
    bool key = cell.drawHighlightedForWindow(false);
    EXPECT_FALSE(key);
    EXPECT_EQ(color(cell.leadingImage(key)), QColor(Qt::red));
    EXPECT_EQ(color(cell.mouseOverArrowImage(key)), QColor(Qt::red));
    EXPECT_EQ(cell.mouseOverArrowBorderColor(key), arrowBorder);
    // In the key window: the highlight pictures, and white.
    key = cell.drawHighlightedForWindow(true);
    EXPECT_TRUE(key);
    EXPECT_EQ(color(cell.leadingImage(key)), QColor(Qt::blue));
    EXPECT_EQ(color(cell.groupImageFor(key)), QColor(Qt::blue));
    EXPECT_EQ(color(cell.mouseOverArrowImage(key)), QColor(Qt::blue));
    EXPECT_EQ(cell.mouseOverArrowBorderColor(key), QColor(Qt::white));
}

TEST_F(ImageAndTextCellTest, CellSizeAddsTheGapAndTheBuddyPicture)
{
    EXPECT_EQ(cell.cellSize().width(), cell.textCellSize().width() + 3 + 16);
    // The gap of 3 pixels stays in the width even when there is no picture to separate.
    cell.setBuddyImage({});
    EXPECT_EQ(cell.cellSize().width(), cell.textCellSize().width() + 3);
    EXPECT_EQ(cell.cellSize().height(), cell.textCellSize().height());
}

TEST_F(ImageAndTextCellTest, ACopyHoldsTheSamePicturesAndFlags)
{
    cell.setArrowSuppressed(true);
    const auto copy = cell.copy();
    // Equal cache keys mean that the copy shares the pixmap's data instead of holding a redrawn
    // picture.
    EXPECT_EQ(copy->buddyImage().cacheKey(), cell.buddyImage().cacheKey());
    EXPECT_EQ(copy->mouseOverHighlightImage().cacheKey(), cell.mouseOverHighlightImage().cacheKey());
    EXPECT_TRUE(copy->arrowSuppressed());
}

TEST_F(ImageAndTextCellTest, DrawsTheMouseOverBackgroundAcrossTheViewAndThePictureCentred)
{
    QImage image(240, 100, QImage::Format_RGB32);
    image.fill(Qt::black);
    cell.setMouseOver(true);
    cell.setArrowSuppressed(true);
    cell.setBuddyImage(Picture(16, 10, Qt::green));
    {
        // The painter's scope ends it before the pixels are read.
        QPainter painter(&image);
        cell.drawWithFrame(painter, frame, 240, true, QPoint(-1, -1));
    }
    const QColor fill = rdgui::RDColor::colorWithName(rdgui::RDColor::kBuddyListMouseOverFillColor);
    // Columns 2 and 235 lie outside the cell's 10 to 209 but inside the view's 240, so the fill
    // must follow the view's width. Row 39, just above the cell, stays black.
    EXPECT_EQ(image.pixelColor(2, 50), fill);
    EXPECT_EQ(image.pixelColor(235, 50), fill);
    EXPECT_EQ(image.pixelColor(2, 39), QColor(Qt::black));
    // 10 pixels high in a 20-pixel row: from row 45 to 54.
    EXPECT_EQ(image.pixelColor(20, 45), QColor(Qt::green));
    EXPECT_EQ(image.pixelColor(20, 54), QColor(Qt::green));
    EXPECT_NE(image.pixelColor(20, 44), QColor(Qt::green));
    EXPECT_NE(image.pixelColor(20, 55), QColor(Qt::green));
}

} // namespace
} // namespace imageandtextcelltest
