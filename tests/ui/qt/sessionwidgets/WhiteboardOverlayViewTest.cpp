// The overlay's store of forms: identifiers per participant, separate current forms, one entry per
// rectangle however often it changes, finished texts that take no more, clearing, the monitors'
// separate stores and the bounds; and received commands drawn into the overlay's image exactly as
// plain QPainter draws the same forms.
#include "ui/qt/sessionwidgets/WhiteboardOverlayView.h"

#include "core/BCommand.h"
#include "ui/qt/TestApplication.h"
#include "ui/remote/CommandRenderer.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rdgui {
namespace overlayviewtest {

using rdhelper::ParticipantIdentifier;

class Mediator : public IWhiteboardMediator {
public:
    explicit Mediator(IWhiteboardOverlayView* view) : m_view(view) {}
    IWhiteboardOverlayView* OverlayView() override { return m_view; }
    OverlayPoint ConvertPointToOverlay(WhiteboardPoint p) override { return {double(p.x), double(p.y)}; }
    std::wstring ParticipantIdentifierToString(const ParticipantIdentifier& who) override
    {
        return std::to_wstring(who.ToUInt64());
    }

private:
    IWhiteboardOverlayView* m_view;
};

class WhiteboardOverlayViewTest : public testing::Test {
protected:
    WhiteboardOverlayViewTest() { rdtest::QtTestApplication::Ensure(); }

    std::vector<std::string> Order() const
    {
        std::vector<std::string> ids;
        for (const QString& id : view.CurrentSortedIdentifiers())
            ids.push_back(id.toStdString());
        return ids;
    }
    void Stroke(const std::wstring& who, OverlayPoint from, OverlayPoint to)
    {
        view.StartPathWithPoint(from, 2, 0xFFFF0000u, who, false);
        view.EndPathWithPoint(to, who);
    }

    WhiteboardOverlayView view{QSize(200, 100)};
};

TEST_F(WhiteboardOverlayViewTest, FormsAreNamedByParticipantAndCounter)
{
    EXPECT_FALSE(view.AppendToPathWithPoint({1, 1}, L"1234")) << "no path started";
    EXPECT_TRUE(view.CurrentIdentifier(L"1234").isEmpty());
    for (int i = 0; i < 3; ++i)
        Stroke(L"1234", {1, 1}, {5, 5});
    EXPECT_EQ(view.CurrentIdentifier(L"1234"), QStringLiteral("1234-2"));

    // Two authors at once keep their own current forms.
    view.StartPathWithPoint({1, 1}, 2, 0xFF00FF00u, L"7", false);
    view.StartPathWithPoint({1, 1}, 2, 0xFF0000FFu, L"8", false);
    EXPECT_TRUE(view.AppendToPathWithPoint({9, 9}, L"7"));
    EXPECT_TRUE(view.AppendToPathWithPoint({9, 9}, L"8"));
    view.EndPathWithPoint({10, 10}, L"7");
    EXPECT_FALSE(view.AppendToPathWithPoint({11, 11}, L"7")) << "finished";
    EXPECT_TRUE(view.AppendToPathWithPoint({11, 11}, L"8"));
    EXPECT_EQ(Order(), (std::vector<std::string>{"1234-0", "1234-1", "1234-2", "7-0", "8-0"}));

    // A rectangle changed ten times is one entry and one form.
    view.StartRectangleWithPoint({10, 10}, 2, 0xFF000000u, std::nullopt, L"7");
    for (int i = 0; i < 10; ++i)
        view.ChangeRectangleWithPoint({20.0 + i, 30}, {10, 10}, L"7");
    view.EndRectangleWithParticipantIdentifier(L"7");
    EXPECT_EQ(Order().size(), 6u);
    EXPECT_EQ(view.FormCount(), 6u);
    EXPECT_EQ(view.FormForKey(QStringLiteral("7-1"))->OutlineRect(), QRectF(10 - 25, 10 - 25, 19 + 50, 20 + 50));

    // After clear every author starts again at 0.
    view.Clear();
    EXPECT_TRUE(Order().empty());
    Stroke(L"1234", {1, 1}, {5, 5});
    EXPECT_EQ(Order(), (std::vector<std::string>{"1234-0"}));
}

TEST_F(WhiteboardOverlayViewTest, AFinishedTextTakesNoMore)
{
    const OverlayFont font{L"Helvetica", 16};
    view.StartTextAtPoint({10, 10}, font, 0xFF000000u, L"5");
    EXPECT_TRUE(view.AppendText(L"Hi", L"5"));
    view.EndTextWithParticipantIdentifier(L"5");
    EXPECT_FALSE(view.AppendText(L"Hi there", L"5"));
    const auto* text = dynamic_cast<const WhiteboardText*>(view.FormForKey(QStringLiteral("5-0")));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->String(), QStringLiteral("Hi"));
    EXPECT_EQ(view.CurrentIdentifier(L"5"), QStringLiteral("5-1")) << "reserved, no form";

    // Deactivating text input freezes every text and leaves the counters.
    view.StartTextBubbleAtPoint({50, 50}, font, 0xFF000000u, L"6");
    EXPECT_TRUE(view.AppendTextToBubble(L"a", L"6"));
    view.DeactivateTextInput();
    EXPECT_FALSE(view.AppendTextToBubble(L"ab", L"6"));
    EXPECT_EQ(view.CurrentIdentifier(L"6"), QStringLiteral("6-0"));
}

TEST_F(WhiteboardOverlayViewTest, EachMonitorKeepsItsOwnForms)
{
    view.SetCurrentMonitor(1);
    Stroke(L"1", {10, 50}, {190, 50});
    const QImage onOne = view.Render();
    EXPECT_NE(qAlpha(onOne.pixel(100, 50)), 0);
    view.SetCurrentMonitor(0);
    EXPECT_EQ(qAlpha(view.Render().pixel(100, 50)), 0);
    EXPECT_TRUE(Order().empty());
    view.SetCurrentMonitor(1);
    EXPECT_EQ(view.Render(), onOne);
}

TEST_F(WhiteboardOverlayViewTest, WhatPartnersCanMakeItKeepIsBounded)
{
    for (std::size_t i = 0; i < WhiteboardOverlayView::kMaxFormsPerParticipant + 5; ++i)
        Stroke(L"9", {1, 1}, {2, 2});
    EXPECT_EQ(view.FormCount(), WhiteboardOverlayView::kMaxFormsPerParticipant);
    EXPECT_EQ(Order().front(), "9-5") << "the oldest went first";
    for (std::size_t p = 1; p < WhiteboardOverlayView::kMaxParticipants + 3; ++p)
        Stroke(std::to_wstring(1000 + p), {1, 1}, {2, 2});
    EXPECT_TRUE(view.CurrentIdentifier(L"1065").isEmpty()) << "a participant over the bound is refused";
    view.StartPathWithPoint({0, 0}, 2, 0xFFFF0000u, L"9", false);
    for (int i = 0; i < WhiteboardOverlayView::kMaxPathPoints + 10; ++i)
        ASSERT_TRUE(view.AppendToPathWithPoint({double(i % 200), 1}, L"9"));
    const auto* path = dynamic_cast<const WhiteboardBezierPath*>(view.FormForKey(view.CurrentIdentifier(L"9")));
    ASSERT_TRUE(path);
    EXPECT_EQ(path->Path().elementCount(), WhiteboardOverlayView::kMaxPathPoints);
}

TEST_F(WhiteboardOverlayViewTest, KeepingFinishedFormsDrawnChangesNoPixel)
{
    // Every form drawn in order, straight into an image: what a redraw must show.
    const auto direct = [&] {
        QImage image(200, 100, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        for (const QString& id : view.CurrentSortedIdentifiers())
            if (const WhiteboardForm* form = view.FormForKey(id))
                form->DrawOnWhiteboard(painter);
        return image;
    };
    Stroke(L"1", {10, 10}, {190, 90});
    view.StartPathWithPoint({10, 90}, 15, 0xFF00FF00u, L"2", false); // stays open below later forms
    view.AppendToPathWithPoint({190, 10}, L"2");
    EXPECT_EQ(view.Render(), direct());
    Stroke(L"1", {100, 0}, {100, 100});
    view.StartPathWithPoint({0, 50}, 25, std::nullopt, L"3", true);
    view.EndPathWithPoint({200, 50}, L"3");
    EXPECT_EQ(view.Render(), direct());
    view.EndPathWithPoint({150, 20}, L"2");
    EXPECT_EQ(view.Render(), direct());
    for (std::size_t i = 0; i < WhiteboardOverlayView::kMaxFormsPerParticipant; ++i)
        Stroke(L"1", {double(i % 200), 5}, {double(i % 200), 95}); // the oldest go
    EXPECT_EQ(view.Render(), direct());
    view.Clear();
    EXPECT_EQ(view.Render(), direct());
}

TEST_F(WhiteboardOverlayViewTest, ReceivedCommandsDrawAsPlainQPainterDrawsTheSameForms)
{
    Mediator mediator(&view);
    CommandRenderer renderer(&mediator);
    const ParticipantIdentifier author{3, 1};
    const auto from = [&](auto command) {
        auto wire = command.CreateBCommand({});
        wire->SetParticipantId(author);
        return IWhiteboardCommand::FromBCommand(wire);
    };
    renderer.Render(from(CDrawLineCommand(0, {10, 20}, {10, 20}, 4, 1)));
    renderer.Render(from(CDrawLineCommand(1, {10, 20}, {120, 60}, 4, 1)));
    renderer.Render(from(CDrawLineCommand(2, {120, 60}, {180, 30}, 4, 1)));
    renderer.Render(from(CDrawRectCommand({30, 10}, {30, 10}, 7, 0, 2, 0)));
    renderer.Render(from(CDrawRectCommand({30, 10}, {90, 80}, 7, 0, 2, 1)));
    renderer.Render(from(CDrawRectCommand({30, 10}, {90, 80}, 7, 0, 2, 2)));
    renderer.Render(from(CEraserCommand(0, {0, 45}, {0, 45}, 1)));
    renderer.Render(from(CEraserCommand(2, {0, 45}, {200, 45}, 1)));

    QImage reference(200, 100, QImage::Format_ARGB32_Premultiplied);
    reference.fill(Qt::transparent);
    {
        QPainter p(&reference);
        p.setRenderHint(QPainter::Antialiasing);
        const auto alpha = [](QRgb rgb) {
            QColor c = QColor::fromRgb(rgb);
            c.setAlphaF(0.8);
            return c;
        };
        QPainterPath stroke(QPointF(10, 20));
        stroke.lineTo(120, 60);
        stroke.lineTo(180, 30);
        p.strokePath(stroke, QPen(alpha(0xFF0000), 5, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
        QPainterPath rect(QPointF(30, 10));
        rect.lineTo(30, 80);
        rect.lineTo(90, 80);
        rect.lineTo(90, 10);
        rect.closeSubpath();
        p.strokePath(rect, QPen(alpha(0x000000), 15, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
        p.fillPath(rect, alpha(0x0070C0));
        QPainterPath eraser(QPointF(0, 45));
        eraser.lineTo(200, 45);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.strokePath(eraser, QPen(Qt::black, 5, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
    }
    EXPECT_EQ(view.Render(), reference);
}

} // namespace overlayviewtest
} // namespace rdgui
