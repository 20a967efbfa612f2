// The side panel's whiteboard view on a real widget and mediator: the switch, the tool buttons,
// the overlay's drawings across hiding, and the configuration popover.
#include "ui/qt/sessionwidgets/QtWhiteboardView.h"

#include "gui/widgets/WidgetFixture.h"
#include "ui/qt/TestApplication.h"
#include "ui/qt/sessionwidgets/QtWhiteboardOverlayWindow.h"
#include "ui/qt/sessionwidgets/QtWhiteboardToolPopover.h"
#include "ui/qt/sessionwidgets/QtWhiteboardWidget.h"
#include "ui/qt/widgets/QtWidgetFrame.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

namespace rdgui {
namespace qtwhiteboardviewtest {

class QtWhiteboardViewTest : public testing::Test {
protected:
    QtWhiteboardViewTest()
    {
        rdtest::QtTestApplication::Ensure();
        session = env.Session(1, 88);
        widget = std::make_shared<QtWhiteboardWidget>(env.control, true);
        widget->AddSession(session, {});
        widget->SetWeakSelf(widget);
        widget->StoreSCBType(1);
        widget->SetViewSelf(widget);
        widget->InitializeView();
        widget->Init();
        widget->SetMonitorRect(CRect(0, 0, 64, 48));
        widget->Mediator()->SetMonitorReader([] {
            return WhiteboardMediator::Monitors{0, CRect(0, 0, 64, 48), CRect(0, 0, 64, 48)};
        });
        view.reset(static_cast<QtWhiteboardView*>(widget->CreateContentWidget()));
        widget->InitializeOnFirstShow();
    }
    ~QtWhiteboardViewTest() override
    {
        view.reset();
        widget->OnAllSessionsRemoved(true);
        widget.reset();
        env.loop->RunPending();
    }
    bool Checked(int tool) const { return view->ToolButton(tool)->isChecked(); }
    int CheckedTool() const
    {
        for (int tool = 0; tool < QtWhiteboardView::kToolCount; ++tool)
            if (Checked(tool))
                return tool;
        return -1;
    }

    widgettest::WidgetEnvironment env{{}};
    std::shared_ptr<widgettest::TestSession> session;
    std::shared_ptr<QtWhiteboardWidget> widget;
    std::unique_ptr<QtWhiteboardView> view;
};

TEST_F(QtWhiteboardViewTest, TheSwitchRestoresTheLastToolOrTheCursor)
{
    ASSERT_TRUE(view);
    if (widget->GetWidgetState() == CRDWidgetWhiteboard::StateOn)
        view->ToggleWhiteboard();
    view->ToggleWhiteboard();
    EXPECT_EQ(widget->GetWidgetState(), CRDWidgetWhiteboard::StateOn);
    EXPECT_EQ(CheckedTool(), Whiteboard::Cursor);
    view->ToolButtonAction(Whiteboard::Pencil);
    ASSERT_TRUE(view->OverlayWindow());
    EXPECT_FALSE(view->OverlayWindow()->IgnoresMouseEvents());
    // The shown overlay takes the mouse in place: it is neither hidden nor made anew.
    EXPECT_TRUE(view->OverlayWindow()->isVisible());
    ASSERT_TRUE(view->OverlayWindow()->windowHandle());
    EXPECT_FALSE(view->OverlayWindow()->windowHandle()->flags().testFlag(Qt::WindowTransparentForInput));
    view->ToggleWhiteboard();
    EXPECT_EQ(widget->GetWidgetState(), CRDWidgetWhiteboard::StateOff);
    EXPECT_EQ(CheckedTool(), -1);
    view->ToggleWhiteboard();
    EXPECT_EQ(CheckedTool(), Whiteboard::Pencil);
    view->ToolButtonAction(Whiteboard::Cursor);
    ASSERT_TRUE(view->OverlayWindow());
    EXPECT_TRUE(view->OverlayWindow()->IgnoresMouseEvents());
}

// A partner's tool reset and a withdrawn right choose the cursor in the model alone.
TEST_F(QtWhiteboardViewTest, TheCursorChosenWithoutAButtonLetsTheMouseThroughTheOverlay)
{
    if (widget->GetWidgetState() != CRDWidgetWhiteboard::StateOn)
        view->ToggleWhiteboard();
    view->ToolButtonAction(Whiteboard::Pencil);
    ASSERT_TRUE(view->OverlayWindow());
    ASSERT_FALSE(view->OverlayWindow()->IgnoresMouseEvents());
    widget->SetTool(Whiteboard::Cursor);
    EXPECT_TRUE(view->OverlayWindow()->IgnoresMouseEvents());
    EXPECT_EQ(CheckedTool(), Whiteboard::Cursor);
}

TEST_F(QtWhiteboardViewTest, HidingTheOverlayKeepsItsDrawings)
{
    view->SetWhiteboardOverlayVisible(true);
    ASSERT_TRUE(view->ShownOverlay());
    view->ShownOverlay()->StartPathWithPoint({5, 5}, 3, 0xff0000ffu, L"1", false);
    view->ShownOverlay()->EndPathWithPoint({30, 30}, L"1");
    const QImage before = view->Store().Render();
    ASSERT_EQ(before.size(), QSize(64, 48));
    ASSERT_NE(before.pixel(17, 17), 0u);
    view->SetWhiteboardOverlayVisible(false);
    EXPECT_FALSE(view->OverlayWindow());
    EXPECT_FALSE(view->ShownOverlay());
    view->SetWhiteboardOverlayVisible(true);
    EXPECT_EQ(view->Store().FormCount(), 1u);
    EXPECT_EQ(view->Store().Render(), before);
}

TEST_F(QtWhiteboardViewTest, ARightClickConfiguresOnlyToolsWithSettings)
{
    view->OpenToolConfiguration(Whiteboard::Cursor);
    EXPECT_FALSE(view->Popover());
    view->OpenToolConfiguration(Whiteboard::Marker);
    EXPECT_EQ(CheckedTool(), Whiteboard::Marker);
    QtWhiteboardToolPopover* const popover = view->Popover();
    ASSERT_TRUE(popover);
    const auto swatches = popover->Choices(RDWidgetWhiteboardToolConfigController::ColorGrid);
    ASSERT_GE(swatches.size(), 3);
    QAbstractButton* const chosen = swatches[2];
    const int identifier = chosen->property("identifier").toInt();
    chosen->click();
    QApplication::processEvents();
    // The choice is in the model's record, and the popover went.
    EXPECT_FALSE(view->Popover());
    EXPECT_EQ(RDWidgetWhiteboardToolConfigItem(Whiteboard::Marker, widget->GetToolProperties(Whiteboard::Marker))
                  .PrimaryColorIdentifier(),
              identifier);
}

// A view made once the whiteboard is on shows it on. In its frame the switch heads the frame,
// left of the menu button, its right edge 40 pixels in from the header's and centred in it; the
// content is one row of buttons high, two with the presenter's controls, and a collapsed widget
// keeps the header's height.
TEST_F(QtWhiteboardViewTest, InItsFrameTheSwitchSitsInTheHeaderAndTheHeightFollowsThePresentersControls)
{
    if (widget->GetWidgetState() != CRDWidgetWhiteboard::StateOn)
        view->ToggleWhiteboard();
    auto* content = static_cast<QtWhiteboardView*>(widget->CreateContentWidget());
    EXPECT_TRUE(content->SwitchButton()->isChecked());
    EXPECT_TRUE(content->ToolButton(Whiteboard::Pencil)->isEnabled());
    EXPECT_TRUE(content->PresenterControlsEnabled());
    QtWidgetFrame frame(widget->Mediator(), false, true, content);
    ASSERT_EQ(content->SwitchButton()->parentWidget(), frame.Header());
    frame.resize(320, frame.WidgetSize().height());
    frame.show();
    QApplication::processEvents();
    EXPECT_TRUE(content->SwitchButton()->isVisible());
    const QRect box = content->SwitchButton()->geometry();
    EXPECT_NEAR(box.x() + box.width(), frame.Header()->width() - QtWhiteboardView::kSwitchRightInset, 1);
    EXPECT_NEAR(box.y() + box.height() / 2.0, QtWidgetFrame::kHeaderHeight / 2.0, 1);

    const int tools = content->ToolButton(Whiteboard::Cursor)->sizeHint().height();
    const int save = content->SaveButton()->sizeHint().height();
    const int header = QtWidgetFrame::kHeaderHeight;
    content->SetWhiteboardEnabled(true);
    QApplication::processEvents();
    EXPECT_TRUE(content->PresenterControlsEnabled());
    EXPECT_EQ(frame.height(), header + tools + save + 12 + 4 + 10);
    content->SetWhiteboardEnabled(false);
    QApplication::processEvents();
    EXPECT_EQ(frame.height(), header + tools + 24);

    frame.SetExpanded(false);
    QApplication::processEvents();
    const int collapsed = frame.height();
    content->SetWhiteboardEnabled(true);
    QApplication::processEvents();
    EXPECT_EQ(frame.height(), collapsed);
}

} // namespace qtwhiteboardviewtest
} // namespace rdgui
