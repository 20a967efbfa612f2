// The whiteboard's overlay window: it paints its store, is shaped to the drawing where nothing
// blends it, takes the mouse only for drawing tools and the keys only for an open text.
#include "ui/qt/sessionwidgets/QtWhiteboardOverlayWindow.h"

#include "ui/qt/TestApplication.h"
#include "ui/qt/sessionwidgets/WhiteboardOverlayView.h"
#include "ui/sessionwidgets/WhiteboardOverlayInput.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace rdgui {
namespace qtwhiteboardoverlaytest {

class RecordingInput : public IWhiteboardOverlayInput {
public:
    void OverlayMouseDown(OverlayPoint p) override { Add("down", p); }
    void OverlayMouseDragged(OverlayPoint p) override { Add("drag", p); }
    void OverlayMouseUp(OverlayPoint p) override { Add("up", p); }
    void OverlayKeyDown(const std::wstring& text) override { keys.push_back(text); }
    int OverlayToolType() override { return tool; }
    void OverlayDeactivateTextInput() override { events.push_back("deactivate"); }

    int tool = Whiteboard::Pencil;
    std::vector<std::string> events;
    std::vector<std::wstring> keys;

private:
    void Add(const char* what, OverlayPoint p)
    {
        events.push_back(std::string(what) + " " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)));
    }
};

void Mouse(QWidget& window, QEvent::Type type, QPointF at)
{
    QMouseEvent event(type, at, window.mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &event);
}

void Key(QWidget& window, int key, const QString& text)
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(&window, &event);
}

class QtWhiteboardOverlayWindowTest : public testing::Test {
protected:
    QtWhiteboardOverlayWindowTest()
    {
        rdtest::QtTestApplication::Ensure();
        window = std::make_unique<QtWhiteboardOverlayWindow>(store);
        window->SetInput(&input);
        window->SetFrame(QRect(0, 0, 200, 120));
    }
    // A red rectangle's outline from (20, 20) to (120, 80), 4 wide.
    void DrawRectangle()
    {
        store.StartRectangleWithPoint({20, 20}, 4, 0xffff0000u, std::nullopt, L"1234");
        store.ChangeRectangleWithPoint({120, 80}, {20, 20}, L"1234");
        store.EndRectangleWithParticipantIdentifier(L"1234");
    }

    WhiteboardOverlayView store{QSize(200, 120)};
    RecordingInput input;
    std::unique_ptr<QtWhiteboardOverlayWindow> window;
};

TEST_F(QtWhiteboardOverlayWindowTest, ThePaintedWindowIsTheStoresDrawing)
{
    DrawRectangle();
    QImage painted(window->size(), QImage::Format_ARGB32_Premultiplied);
    painted.fill(Qt::green);
    window->render(&painted, QPoint(), QRegion(), QWidget::DrawChildren);
    const QImage expected = store.Render();
    // Transparent where nothing is drawn: the window's own background is none.
    EXPECT_EQ(painted.convertToFormat(QImage::Format_ARGB32_Premultiplied), expected);
}

TEST_F(QtWhiteboardOverlayWindowTest, WhereNothingBlendsTheWindowIsShapedToTheDrawing)
{
    window->SetShaped(true);
    // Nothing drawn: no pixel of the window is left on the screen.
    EXPECT_FALSE(window->Shape().intersects(window->rect()));
    DrawRectangle();
    EXPECT_TRUE(window->Shape().contains(QPoint(20, 50)));
    EXPECT_TRUE(window->Shape().contains(QPoint(70, 80)));
    EXPECT_FALSE(window->Shape().contains(QPoint(70, 50)));
    EXPECT_FALSE(window->Shape().contains(QPoint(180, 110)));
    // An eraser stroke over the left edge gives the desktop back there.
    store.StartPathWithPoint({20, 30}, 12, 0xff000000u, L"1234", true);
    store.EndPathWithPoint({20, 70}, L"1234");
    EXPECT_FALSE(window->Shape().contains(QPoint(20, 50)));
    // A drawing tool takes the mouse over the whole monitor.
    window->SetIgnoresMouseEvents(false);
    EXPECT_EQ(window->Shape(), QRegion(window->rect()));
    window->SetShaped(false);
    EXPECT_TRUE(window->Shape().isEmpty());
}

TEST_F(QtWhiteboardOverlayWindowTest, TheMouseReachesTheMediatorOnlyForDrawingTools)
{
    EXPECT_TRUE(window->IgnoresMouseEvents());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowTransparentForInput));
    window->SetIgnoresMouseEvents(false);
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowTransparentForInput));
    Mouse(*window, QEvent::MouseButtonPress, {10, 20});
    Mouse(*window, QEvent::MouseMove, {15, 25});
    Mouse(*window, QEvent::MouseButtonRelease, {30, 40});
    // A move without a press is no drag.
    Mouse(*window, QEvent::MouseMove, {50, 50});
    EXPECT_EQ(input.events, (std::vector<std::string>{"down 10,20", "drag 15,25", "up 30,40"}));
    window->SetIgnoresMouseEvents(true);
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowTransparentForInput));
}

TEST_F(QtWhiteboardOverlayWindowTest, ATextsFirstClickTakesTheKeysAndTheSecondGivesThemBack)
{
    window->SetIgnoresMouseEvents(false);
    Key(*window, Qt::Key_A, QStringLiteral("a"));
    EXPECT_TRUE(input.keys.empty());
    input.tool = Whiteboard::Text;
    Mouse(*window, QEvent::MouseButtonPress, {10, 10});
    Mouse(*window, QEvent::MouseButtonRelease, {10, 10});
    EXPECT_TRUE(window->RespondsToKeyEvents());
    Key(*window, Qt::Key_H, QStringLiteral("H"));
    Key(*window, Qt::Key_Backspace, QStringLiteral("\b"));
    Key(*window, Qt::Key_Delete, QString(QChar(127)));
    Key(*window, Qt::Key_Shift, QString());
    EXPECT_EQ(input.keys, (std::vector<std::wstring>{L"H", L"\b", L"\b", L""}));
    Mouse(*window, QEvent::MouseButtonPress, {10, 10});
    EXPECT_FALSE(window->RespondsToKeyEvents());
}

TEST_F(QtWhiteboardOverlayWindowTest, TheCursorToolGivesBackTheKeysOfAnOpenText)
{
    window->SetIgnoresMouseEvents(false);
    input.tool = Whiteboard::Text;
    Mouse(*window, QEvent::MouseButtonPress, {10, 10});
    Mouse(*window, QEvent::MouseButtonRelease, {10, 10});
    ASSERT_TRUE(window->RespondsToKeyEvents());
    input.tool = Whiteboard::Cursor;
    window->SetIgnoresMouseEvents(true);
    EXPECT_FALSE(window->RespondsToKeyEvents());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    Key(*window, Qt::Key_A, QStringLiteral("a"));
    EXPECT_TRUE(input.keys.empty());
    EXPECT_EQ(input.events.back(), "deactivate");
}

} // namespace qtwhiteboardoverlaytest
} // namespace rdgui
