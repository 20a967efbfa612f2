// The overlay's forms drawn into an ARGB32 premultiplied image: the eraser clears, a rectangle is
// the same whichever way it was dragged, a form without colours draws nothing, the caret shows
// only while typing, and the bubble's size and tail follow the text and the end point.
#include "ui/qt/sessionwidgets/WhiteboardShapes.h"

#include "ui/qt/TestApplication.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace rdgui {
namespace shapestest {

class WhiteboardShapesTest : public testing::Test {
protected:
    WhiteboardShapesTest() { rdtest::QtTestApplication::Ensure(); }
};

QImage Draw(const std::function<void(QPainter&)>& draw)
{
    QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    painter.end();
    return image;
}

bool Transparent(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return false;
    return true;
}

WhiteboardBezierPath Stroke(QPointF from, QPointF to, double width, bool erase)
{
    WhiteboardBezierPath path;
    path.lineColor = QColor(Qt::red);
    path.lineWidth = width;
    path.inverted = erase;
    path.Path().moveTo(from);
    path.Path().lineTo(to);
    return path;
}

TEST_F(WhiteboardShapesTest, AnEraserStrokeClearsWhatLiesUnderIt)
{
    WhiteboardRectangle tmpl;
    tmpl.fillColor = QColor(Qt::blue);
    tmpl.lineColor = QColor(Qt::black);
    tmpl.lineWidth = 2;
    const auto filled = WhiteboardRectangle::FromTemplate(tmpl, {20, 20}, {180, 180});
    const WhiteboardBezierPath eraser = Stroke({0, 100}, {200, 100}, 20, true);
    const QImage image = Draw([&](QPainter& p) {
        filled->DrawOnWhiteboard(p);
        eraser.DrawOnWhiteboard(p);
    });
    EXPECT_EQ(qAlpha(image.pixel(100, 100)), 0) << "erased";
    EXPECT_EQ(image.pixel(100, 50), QColor(Qt::blue).rgba()) << "outside the eraser's width";
    // Drawn later, a pen stroke shows again where the eraser went.
    const QImage again = Draw([&](QPainter& p) {
        filled->DrawOnWhiteboard(p);
        eraser.DrawOnWhiteboard(p);
        Stroke({100, 0}, {100, 200}, 6, false).DrawOnWhiteboard(p);
    });
    EXPECT_EQ(again.pixel(100, 100), QColor(Qt::red).rgba());
}

TEST_F(WhiteboardShapesTest, ShapesDraggedEitherWayAreTheSame)
{
    WhiteboardRectangle rect;
    rect.lineColor = QColor(Qt::black);
    rect.fillColor = QColor(Qt::green);
    rect.lineWidth = 5;
    WhiteboardEllipse oval;
    oval.lineColor = rect.lineColor;
    oval.fillColor = rect.fillColor;
    oval.lineWidth = 3;
    const QPointF a(30, 40), b(150, 120);
    const auto drawn = [](const WhiteboardForm& form) { return Draw([&](QPainter& p) { form.DrawOnWhiteboard(p); }); };
    EXPECT_EQ(drawn(*WhiteboardRectangle::FromTemplate(rect, a, b)), drawn(*WhiteboardRectangle::FromTemplate(rect, b, a)));
    EXPECT_EQ(drawn(*WhiteboardEllipse::FromTemplate(oval, a, b)), drawn(*WhiteboardEllipse::FromTemplate(oval, b, a)));
    // The template's attributes carry over, its outline does not.
    const auto first = WhiteboardRectangle::FromTemplate(rect, a, b);
    const auto next = WhiteboardRectangle::FromTemplate(*first, a, {60, 60});
    EXPECT_EQ(next->Path().boundingRect(), QRectF(30, 40, 30, 20));
    EXPECT_EQ(next->lineWidth, 5);
    EXPECT_EQ(next->OutlineRect(), QRectF(5, 15, 80, 70));

    // Without colours nothing is drawn.
    WhiteboardRectangle none;
    EXPECT_TRUE(Transparent(drawn(*WhiteboardRectangle::FromTemplate(none, a, b))));
}

TEST_F(WhiteboardShapesTest, TheCaretShowsOnlyWhileTyping)
{
    WhiteboardText text(QFont(QStringLiteral("DejaVu Sans"), 20), Qt::black, {10, 10});
    text.SetString(QStringLiteral("Hi"));
    EXPECT_EQ(text.ShownString(), QStringLiteral("Hi|"));
    EXPECT_EQ(text.String(), QStringLiteral("Hi"));
    const QImage typing = Draw([&](QPainter& p) { text.DrawOnWhiteboard(p); });
    text.SetChangeable(false);
    EXPECT_EQ(text.ShownString(), QStringLiteral("Hi"));
    const QImage frozen = Draw([&](QPainter& p) { text.DrawOnWhiteboard(p); });
    EXPECT_NE(typing, frozen);
    EXPECT_FALSE(Transparent(frozen));
}

TEST_F(WhiteboardShapesTest, TheBubbleGrowsWithItsText)
{
    WhiteboardTextBubble bubble(QFont(QStringLiteral("DejaVu Sans Mono"), 16), Qt::black, {100, 100});
    EXPECT_EQ(bubble.BubbleBoundingRect(), QRectF(80, 80, 40, 40)) << "an empty text";
    bubble.SetString(QStringLiteral("Hello\nthere"));
    const QRectF text = bubble.StringBoundingRect();
    ASSERT_GT(text.width(), 0);
    EXPECT_EQ(text.center(), QPointF(100, 100));
    const QRectF oval = bubble.BubbleBoundingRect();
    EXPECT_DOUBLE_EQ(oval.width(), 1.3 * text.width() + 40);
    EXPECT_DOUBLE_EQ(oval.height(), 1.5 * text.height() + 40);
    EXPECT_EQ(bubble.BubblePath().Path().boundingRect(), oval);
    EXPECT_FALSE(bubble.BubblePath().IsChangeable());
}

TEST_F(WhiteboardShapesTest, ATailOnlyWhereItsEndLiesOutsideTheBubble)
{
    WhiteboardTextBubble bubble(QFont(QStringLiteral("DejaVu Sans"), 12), Qt::black, {100, 100});
    const QRectF b = bubble.BubbleBoundingRect();
    const double r = (b.width() + b.height()) * 0.06 + 10;
    for (const QPointF none : {QPointF(0, 0), QPointF(100, 100), QPointF(110, 105)}) {
        bubble.SetEndPoint(none);
        EXPECT_FALSE(bubble.PathForOutgrowthOfBubble()) << none.x() << "," << none.y();
        // Drawn without one, and nothing is undefined on the way.
        EXPECT_FALSE(Transparent(Draw([&](QPainter& p) { bubble.DrawOnWhiteboard(p); })));
    }
    // Straight right: a vertical base of half-width r; straight up: a horizontal one.
    bubble.SetEndPoint({190, 100});
    auto tail = bubble.PathForOutgrowthOfBubble();
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->Path().elementAt(0), QPointF(100, 100 - r));
    EXPECT_EQ(tail->Path().elementAt(1), QPointF(190, 100));
    EXPECT_EQ(tail->Path().elementAt(2), QPointF(100, 100 + r));
    bubble.SetEndPoint({100, 10});
    tail = bubble.PathForOutgrowthOfBubble();
    ASSERT_TRUE(tail);
    EXPECT_EQ(QPointF(tail->Path().elementAt(0)), QPointF(100 - r, 100));
    EXPECT_EQ(QPointF(tail->Path().elementAt(2)), QPointF(100 + r, 100));
    // The tail's tip is drawn.
    const QImage image = Draw([&](QPainter& p) { bubble.DrawOnWhiteboard(p); });
    EXPECT_NE(qAlpha(image.pixel(100, 14)), 0);
}

} // namespace shapestest
} // namespace rdgui
