#include "ui/qt/remote/ClientView.h"

#include "gui/shell/UserSettingsGUI.h"
#include "gui/host/PixelDepthConversion.h"
#include "settings/RDUserDefaults.h"
#include "settings/RDUserDefaultsResolver.h"
#include "support/FakeImageBufferProvider.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/kit/QtMainThreadLoop.h"
#include "ui/qt/TestApplication.h"
#include "ui/remote/ClientViewMediating.h"
#include "ui/remote/IClientView.h"
#include "ui/remote/ImageBufferProcessor.h"
#include "ui/remote/MouseEventWrapper.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPointer>
#include <QWheelEvent>

#include <random>

namespace rdgui {
namespace {

// The view's mediator: the test's bitmap as the front buffer, and the mouse events it was given.
class FakeMediator : public ClientViewMediating {
public:
    FakeMediator() : processor(&provider) {}

    // As the panel sets a new format: under the buffer lock, palette, size, depth.
    void SetFormat(uint32_t width, uint32_t height, uint32_t depth, std::vector<uint8_t> palette = {})
    {
        std::lock_guard lock(provider.mutex);
        provider.SetFormat(width, height, depth);
        processor.SetPaletteData(std::move(palette));
        processor.SetSize(provider.BufferSize());
        processor.SetBitsPerPixel(depth);
    }

    ImageBufferProcessing* GetImageBufferProcessor() override { return &processor; }
    bool IsShowRemoteCursor() override { return showRemoteCursor; }
    bool IsSelectingSingleWindow() const override { return selectingSingleWindow; }
    NSSize GetRemoteNativeResolution() const override { return nativeResolution; }
    void ForwardMouseEventWrapper(const MouseEventWrapper& wrapper) override
    {
        forwarded.push_back(wrapper);
        if (log)
            log->push_back(wrapper.pressed ? "press" : "release");
    }

    rdtest::FakeImageBufferProvider provider;
    ImageBufferProcessor processor;
    bool showRemoteCursor = false;
    bool selectingSingleWindow = false;
    NSSize nativeResolution{100, 80};
    std::vector<MouseEventWrapper> forwarded;
    std::vector<std::string>* log = nullptr;
};

// Records the control key's release among the mouse events.
class KeyLog : public QObject {
public:
    explicit KeyLog(std::vector<std::string>& log) : m_log(log) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Control)
            m_log.push_back("control up");
        if (event->type() == QEvent::Paint)
            paints.push_back(static_cast<QPaintEvent*>(event)->region());
        return false;
    }
    std::vector<QRegion> paints;

private:
    std::vector<std::string>& m_log;
};

class ClientViewTest : public testing::Test {
protected:
    void SetUp() override
    {
        rdtest::EnsureApplication();
        // The view's posted reactions go through the program's main-thread loop.
        loop = std::make_shared<QtMainThreadLoop>();
        CMainThreadCall::SetLoop(loop);
        view = std::make_unique<ClientView>(NSRect{NSPoint{}, NSSize{1, 1}}, false);
    }
    void TearDown() override
    {
        view.reset();
        CMainThreadCall::SetLoop(nullptr);
    }

    // A format filled with random bytes, shown at the buffer's own size.
    void Show(uint32_t width, uint32_t height, uint32_t depth, std::vector<uint8_t> palette = {})
    {
        mediator.SetFormat(width, height, depth, std::move(palette));
        std::mt19937 random(depth);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < mediator.provider.BytesPerRow(); ++x)
                mediator.provider.Row(y)[x] = uint8_t(random());
        view->SetMediator(&mediator);
        const NSSize size = mediator.provider.BufferSize();
        view->resize(int(size.width), int(size.height));
        QCoreApplication::processEvents();
    }

    // The front buffer's pixel as 0xRRGGBB.
    uint32_t BufferPixel(uint32_t x, uint32_t y, const std::vector<uint8_t>& palette) const
    {
        const uint8_t* row = mediator.provider.Row(y);
        switch (mediator.provider.BitsPerPixel()) {
        case 32: {
            uint32_t word;
            std::memcpy(&word, row + x * 4, 4);
            return word & 0xFFFFFF;
        }
        case 24:
            return uint32_t(row[x * 3 + 2]) << 16 | uint32_t(row[x * 3 + 1]) << 8 | row[x * 3];
        case 16: {
            const uint32_t p = uint32_t(row[x * 2]) | uint32_t(row[x * 2 + 1]) << 8;
            const auto widen = [](uint32_t five) { return (five << 3) | (five >> 2); };
            return widen((p >> 10) & 31) << 16 | widen((p >> 5) & 31) << 8 | widen(p & 31);
        }
        case 8: {
            const uint8_t* entry = palette.data() + row[x] * 4;
            return uint32_t(entry[2]) << 16 | uint32_t(entry[1]) << 8 | entry[0];
        }
        default:
            return 0;
        }
    }

    void ExpectGrabEqualsFrontBuffer(const std::vector<uint8_t>& palette)
    {
        const QImage grabbed = view->grab().toImage();
        const uint32_t width = mediator.provider.buffer->GetWidth();
        const uint32_t height = mediator.provider.buffer->GetHeight();
        ASSERT_GE(grabbed.width(), int(width));
        ASSERT_EQ(grabbed.height(), int(height));
        int mismatches = 0;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                if ((grabbed.pixel(int(x), int(y)) & 0xFFFFFF) != BufferPixel(x, y, palette) && ++mismatches < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << grabbed.pixel(int(x), int(y))
                                  << " != " << BufferPixel(x, y, palette);
        EXPECT_EQ(mismatches, 0);
    }

    void Mouse(QEvent::Type type, QPointF position, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QMouseEvent event(type, position, view->mapToGlobal(position), button, buttons, modifiers);
        QCoreApplication::sendEvent(view.get(), &event);
    }

    std::shared_ptr<QtMainThreadLoop> loop;
    FakeMediator mediator;
    std::unique_ptr<ClientView> view;
};

TEST_F(ClientViewTest, GrabEqualsTheFrontBufferAt32Bits)
{
    Show(37, 23, 32);
    EXPECT_EQ(view->Bounds().size.width, 37);
    ExpectGrabEqualsFrontBuffer({});
    EXPECT_EQ(mediator.provider.held, 0);
}

TEST_F(ClientViewTest, GrabEqualsTheFrontBufferAt16And24Bits)
{
    Show(30, 9, 16);
    ExpectGrabEqualsFrontBuffer({});
    Show(29, 9, 24);
    ExpectGrabEqualsFrontBuffer({});
}

TEST_F(ClientViewTest, GrabEqualsTheFrontBufferAt8BitsThroughThePalette)
{
    std::vector<uint8_t> palette(1024);
    std::mt19937 random(3);
    for (uint8_t& byte : palette)
        byte = uint8_t(random());
    // 30 pixels: the view is 32 wide, the width of whole 32-bit rows.
    Show(30, 11, 8, palette);
    EXPECT_EQ(view->Bounds().size.width, 32);
    ExpectGrabEqualsFrontBuffer(palette);

    // Without the partner's palette: the default one.
    std::vector<uint8_t> standard(1024);
    FillDefaultPalette8(standard.data());
    Show(30, 11, 8);
    ExpectGrabEqualsFrontBuffer(standard);
}

TEST_F(ClientViewTest, ScaledViewMapsWidgetPixelsToViewCoordinates)
{
    Show(200, 100, 32);
    EXPECT_EQ(view->ViewPointFromWidget(QPointF(100, 50)).y, 50);
    EXPECT_EQ(view->ViewPointFromWidget(QPointF(100, 30)).x, 100);
    EXPECT_EQ(view->ViewPointFromWidget(QPointF(100, 30)).y, 70);
    view->resize(100, 50);
    const NSPoint point = view->ViewPointFromWidget(QPointF(10, 10));
    EXPECT_EQ(point.x, 20);
    EXPECT_EQ(point.y, 80);
    const QRectF widget = view->WidgetRectFromView(NSRect{NSPoint{20, 80}, NSSize{40, 20}});
    EXPECT_EQ(widget, QRectF(10, 0, 20, 10));
    // A scaled view still shows the whole buffer, each widget pixel from its buffer pixel.
    const QImage grabbed = view->grab().toImage();
    EXPECT_EQ(grabbed.size(), QSize(100, 50));
}

TEST_F(ClientViewTest, InvalidatedRectanglesAreRedrawnInWidgetPixels)
{
    std::vector<std::string> log;
    KeyLog paints(log);
    Show(64, 40, 32);
    view->show();
    QCoreApplication::processEvents();
    view->installEventFilter(&paints);
    // View rectangle (5, 10, 8, 6): rows 40 − 16 to 40 − 10 of the widget.
    view->SetNeedsDisplayInRect(NSRect{NSPoint{5, 10}, NSSize{8, 6}});
    view->SetNeedsDisplayInRect(NSRect{NSPoint{40, 0}, NSSize{2, 2}});
    QCoreApplication::processEvents();
    // One paint for both.
    ASSERT_EQ(paints.paints.size(), 1u);
    const QRegion& region = paints.paints.back();
    EXPECT_TRUE(region.contains(QRect(5, 24, 8, 6)));
    EXPECT_TRUE(region.contains(QRect(40, 38, 2, 2)));
    EXPECT_FALSE(region.contains(QPoint(20, 10)));
    view->removeEventFilter(&paints);
}

TEST_F(ClientViewTest, NewFormatReachesTheBoundsThroughTheMainThread)
{
    Show(32, 16, 32);
    // On the decoding thread, as the panel does.
    std::thread([&] { mediator.SetFormat(48, 20, 32); }).join();
    EXPECT_EQ(view->Bounds().size.width, 32);
    QCoreApplication::processEvents();
    EXPECT_EQ(view->Bounds().size.width, 48);
    EXPECT_EQ(view->Bounds().size.height, 20);
    EXPECT_EQ(view->sizeHint(), QSize(48, 20));
}

TEST_F(ClientViewTest, PartnersCursorIsPlacedYUpAndDrawnWhenShown)
{
    Show(40, 30, 32);
    auto cursor = std::make_shared<ClientViewCursor>();
    cursor->width = 4;
    cursor->height = 3;
    cursor->argb.assign(12, 0xFFFF00FFu);
    view->SetCursor(cursor, true);
    EXPECT_EQ(view->CurrentCursor(), cursor);
    view->SetServerCursorPosition(NSPoint{10, 5});
    // Top-left (10, 5) downwards: origin y = 30 − 5 − 3.
    EXPECT_EQ(view->ServerCursorRect().origin.x, 10);
    EXPECT_EQ(view->ServerCursorRect().origin.y, 22);
    EXPECT_EQ(view->LastServerCursorRect().origin.x, 9);
    EXPECT_EQ(view->LastServerCursorRect().size.width, 6);

    EXPECT_NE(view->grab().toImage().pixel(11, 6), 0xFFFF00FFu);
    mediator.showRemoteCursor = true;
    EXPECT_EQ(view->grab().toImage().pixel(11, 6), 0xFFFF00FFu);
    // Without the lock (a new buffer the processor has not caught up with) no picture is drawn,
    // but the cursor still is.
    mediator.provider.SetFormat(48, 30, 32);
    EXPECT_EQ(view->grab().toImage().pixel(11, 6), 0xFFFF00FFu);
}

TEST_F(ClientViewTest, SelectingSingleWindowShowsTheCrossHair)
{
    Show(40, 30, 32);
    auto cursor = std::make_shared<ClientViewCursor>();
    cursor->width = cursor->height = 1;
    cursor->argb = {0xFF000000u};
    view->SetCursor(cursor, false);
    EXPECT_EQ(view->CurrentCursor(), nullptr);
    mediator.selectingSingleWindow = true;
    view->SelectingSingleWindowChanged();
    EXPECT_TRUE(ClientView::IsCrossHair(view->CurrentCursor()));
    EXPECT_EQ(view->cursor().shape(), Qt::CrossCursor);
    mediator.selectingSingleWindow = false;
    view->SelectingSingleWindowChanged();
    EXPECT_EQ(view->CurrentCursor(), cursor);
}

TEST_F(ClientViewTest, LeavingTheScreenSendsOneMoveOnTheBorder)
{
    Show(100, 80, 32);
    const auto move = [&](QPointF at) { Mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton); };
    move(QPointF(50, 40));
    move(QPointF(-5, 40));
    move(QPointF(-9, 40));
    move(QPointF(-9, -3));
    move(QPointF(20, 30));
    ASSERT_EQ(mediator.forwarded.size(), 3u);
    // The view's y is 80 − the widget's.
    EXPECT_EQ(mediator.forwarded[0].FormattedPoint(), CPoint(50, 40));
    EXPECT_EQ(mediator.forwarded[1].FormattedPoint(), CPoint(0, 40));
    EXPECT_EQ(mediator.forwarded[2].FormattedPoint(), CPoint(20, 50));
    EXPECT_EQ(view->LastEventEdge(), MouseEventWrapper::kEdgeNone);
}

TEST_F(ClientViewTest, ButtonsAndWheelBecomeWrappers)
{
    Show(100, 80, 32);
    Mouse(QEvent::MouseButtonPress, QPointF(10, 10), Qt::MiddleButton, Qt::MiddleButton);
    Mouse(QEvent::MouseMove, QPointF(12, 10), Qt::NoButton, Qt::MiddleButton);
    Mouse(QEvent::MouseButtonRelease, QPointF(12, 10), Qt::MiddleButton, Qt::NoButton);
    Mouse(QEvent::MouseButtonDblClick, QPointF(12, 10), Qt::RightButton, Qt::RightButton);
    QWheelEvent wheel(QPointF(5, 5), view->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -240), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view.get(), &wheel);
    QWheelEvent sideways(QPointF(5, 5), view->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(60, 0), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view.get(), &sideways);
    QWheelEvent precise(QPointF(5, 5), view->mapToGlobal(QPointF(5, 5)), QPoint(0, 15), QPoint(0, 120), Qt::NoButton,
                        Qt::NoModifier, Qt::ScrollUpdate, false);
    QCoreApplication::sendEvent(view.get(), &precise);
    // A further button is no button for the partner.
    Mouse(QEvent::MouseButtonPress, QPointF(12, 10), Qt::BackButton, Qt::BackButton);

    ASSERT_EQ(mediator.forwarded.size(), 8u);
    const auto bits = [&](size_t i) {
        const MouseEventWrapper& w = mediator.forwarded[i];
        return std::pair<uint32_t, bool>{w.FormattedButton(), w.FormattedIsPressed()};
    };
    EXPECT_EQ(bits(0), (std::pair<uint32_t, bool>{16, true}));
    EXPECT_EQ(bits(1), (std::pair<uint32_t, bool>{16, true}));
    EXPECT_EQ(bits(2), (std::pair<uint32_t, bool>{16, false}));
    EXPECT_EQ(bits(3), (std::pair<uint32_t, bool>{2, true}));
    // Two notches down: two lines, 20 pixels; half a notch sideways is negated.
    EXPECT_EQ(mediator.forwarded[4].FormattedWheelDeltaAsPixelValue(true, 1), -20);
    EXPECT_EQ(mediator.forwarded[4].FormattedWheelDeltaAsPixelValue(false, 1), -2);
    EXPECT_TRUE(mediator.forwarded[5].FormattedIsHorizontalWheel());
    EXPECT_EQ(mediator.forwarded[5].FormattedWheelDeltaAsPixelValue(true, 1), -120);
    // Pixel deltas are taken as they are.
    EXPECT_EQ(mediator.forwarded[6].FormattedWheelDeltaAsPixelValue(true, 1), 15);
    EXPECT_EQ(mediator.forwarded[6].FormattedWheelDeltaAsPixelValue(false, 1), 1);
    EXPECT_EQ(bits(7), (std::pair<uint32_t, bool>{0, false}));
}

TEST_F(ClientViewTest, ControlClickIsARightPressControlReleaseAndRightRelease)
{
    auto settings = std::make_shared<UserSettingsGUI>();
    const auto defaults = rdhelper::RDUserDefaults::rdUserDefaults();
    defaults->addSettingsResolver(rdhelper::RDUserDefaultsResolver::userDefaultsResolverWithSettings(settings));
    defaults->setBool(true, UserSettingsGUI::kCtrlLeftMouseMeansRightMouse);

    Show(100, 80, 32);
    std::vector<std::string> log;
    KeyLog keys(log);
    view->installEventFilter(&keys);
    mediator.log = &log;
    Mouse(QEvent::MouseButtonPress, QPointF(10, 10), Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(log, (std::vector<std::string>{"press", "control up", "release"}));
    ASSERT_EQ(mediator.forwarded.size(), 2u);
    EXPECT_EQ(mediator.forwarded[0].FormattedButton(), MouseEventWrapper::kBitRight);
    EXPECT_EQ(mediator.forwarded[1].FormattedButton(), MouseEventWrapper::kBitRight);

    defaults->setBool(false, UserSettingsGUI::kCtrlLeftMouseMeansRightMouse);
    Mouse(QEvent::MouseButtonPress, QPointF(10, 10), Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier);
    ASSERT_EQ(mediator.forwarded.size(), 3u);
    EXPECT_EQ(mediator.forwarded[2].FormattedButton(), MouseEventWrapper::kBitLeft);
    view->removeEventFilter(&keys);
    rdhelper::RDUserDefaults::resetRDUserDefaults();
}

TEST_F(ClientViewTest, WithoutAMediatorNothingIsDrawnOrSent)
{
    Show(40, 30, 32);
    view->SetMediator(nullptr);
    const int locks = mediator.provider.lockCalls;
    (void)view->grab();
    Mouse(QEvent::MouseButtonPress, QPointF(10, 10), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(mediator.provider.lockCalls, locks);
    EXPECT_TRUE(mediator.forwarded.empty());
}

TEST_F(ClientViewTest, AutolayoutKeepsTheScreensAspectRatio)
{
    ClientView fitted(NSRect{NSPoint{}, NSSize{1, 1}}, true);
    fitted.SetMediator(&mediator);
    mediator.SetFormat(200, 100, 32);
    QCoreApplication::processEvents();
    ASSERT_TRUE(fitted.AspectRatioConstraint());
    EXPECT_FLOAT_EQ(*fitted.AspectRatioConstraint(), 2.0f);
    EXPECT_TRUE(fitted.hasHeightForWidth());
    EXPECT_EQ(fitted.heightForWidth(300), 150);
    fitted.AspectRatioConstraints(0.2f, 100);
    EXPECT_FLOAT_EQ(*fitted.AspectRatioConstraint(), 1.0f);
    fitted.SetMediator(nullptr);
    EXPECT_FALSE(view->hasHeightForWidth());
}

TEST_F(ClientViewTest, FactoryViewOutlivedByItsHandleAfterTheWindowDeletedIt)
{
    ClientView::Register();
    std::shared_ptr<IClientView> handle = IClientView::Make(NSRect{NSPoint{}, NSSize{1, 1}}, false);
    ASSERT_TRUE(handle);
    QPointer<QWidget> widget = static_cast<QWidget*>(handle->NativeWidget());
    ASSERT_TRUE(dynamic_cast<ClientView*>(widget.data()));
    handle->SetMediator(&mediator);
    EXPECT_EQ(handle->GetMediator(), &mediator);
    EXPECT_EQ(handle->WindowNumber(), 0);
    {
        QWidget window;
        widget->setParent(&window);
        window.show();
        QCoreApplication::processEvents();
        EXPECT_NE(handle->WindowNumber(), 0);
        EXPECT_TRUE(dynamic_cast<ClientView*>(widget.data())->HudView());
    }
    EXPECT_TRUE(widget.isNull());
    handle->SetNeedsDisplay();
    EXPECT_EQ(handle->GetMediator(), nullptr);
    EXPECT_EQ(handle->NativeWidget(), nullptr);
    handle.reset();
    IClientView::RegisterFactory(nullptr);
}

} // namespace
} // namespace rdgui
