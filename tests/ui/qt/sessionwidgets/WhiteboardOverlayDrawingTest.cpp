// Whiteboard commands through the renderer into the overlay's store: what ends up on its image.
#include "ui/qt/sessionwidgets/WhiteboardOverlayView.h"

#include "ui/qt/TestApplication.h"
#include "ui/remote/CommandRenderer.h"

#include <gtest/gtest.h>

#include <QFontInfo>

namespace rdgui {
namespace overlaydrawingtest {

using rdhelper::ParticipantIdentifier;

// Whiteboard points are the overlay's points.
class PlainMediator : public IWhiteboardMediator {
public:
    explicit PlainMediator(IWhiteboardOverlayView* overlay) : m_overlay(overlay) {}
    IWhiteboardOverlayView* OverlayView() override { return m_overlay; }
    OverlayPoint ConvertPointToOverlay(WhiteboardPoint p) override { return {double(p.x), double(p.y)}; }
    std::wstring ParticipantIdentifierToString(const ParticipantIdentifier& who) override
    {
        return std::to_wstring(who.ToUInt64());
    }

private:
    IWhiteboardOverlayView* m_overlay;
};

class WhiteboardOverlayDrawingTest : public ::testing::Test {
protected:
    WhiteboardOverlayDrawingTest() { rdtest::QtTestApplication::Ensure(); }

    template <class Command, class... Args>
    void Draw(Args&&... args)
    {
        renderer.Render(std::make_shared<Command>(std::forward<Args>(args)...));
    }
    QRgb At(int x, int y) const { return overlay.Render().pixel(x, y); }

    WhiteboardOverlayView overlay{QSize(200, 100)};
    PlainMediator mediator{&overlay};
    CommandRenderer renderer{&mediator};
};

// A colour of the pen table as the overlay draws it (at 0.8 alpha), as the image holds it.
QRgb Drawn(uint32_t rgb) { return qPremultiply(WhiteboardOverlayView::FormColor(0xFF000000u | rgb)->rgba()); }

TEST_F(WhiteboardOverlayDrawingTest, AStrokeIsDrawnAndAnEraserClearsIt)
{
    Draw<CDrawLineCommand>(0, WhiteboardPoint{10, 50}, WhiteboardPoint{10, 50}, 4, 3);
    Draw<CDrawLineCommand>(1, WhiteboardPoint{10, 50}, WhiteboardPoint{100, 50}, 4, 3);
    Draw<CDrawLineCommand>(2, WhiteboardPoint{100, 50}, WhiteboardPoint{190, 50}, 4, 3);
    EXPECT_EQ(overlay.FormCount(), 1u);
    EXPECT_EQ(At(150, 50), Drawn(0xFF0000));
    EXPECT_EQ(At(150, 20), qRgba(0, 0, 0, 0));

    Draw<CEraserCommand>(0, WhiteboardPoint{150, 0}, WhiteboardPoint{150, 0}, 2);
    Draw<CEraserCommand>(2, WhiteboardPoint{150, 0}, WhiteboardPoint{150, 99}, 2);
    EXPECT_EQ(At(150, 50), qRgba(0, 0, 0, 0));
    EXPECT_EQ(At(50, 50), Drawn(0xFF0000));
}

TEST_F(WhiteboardOverlayDrawingTest, AWidthOffItsTableDrawsTheThinnestLine)
{
    Draw<CDrawLineCommand>(0, WhiteboardPoint{0, 40}, WhiteboardPoint{0, 40}, 99, 7);
    Draw<CDrawLineCommand>(2, WhiteboardPoint{0, 40}, WhiteboardPoint{199, 40}, 99, 7);
    EXPECT_EQ(qAlpha(At(100, 40)) + qAlpha(At(100, 39)) > 0, true) << "no line drawn";
    EXPECT_EQ(At(100, 43), qRgba(0, 0, 0, 0));
    EXPECT_EQ(qRed(At(100, 40)) + qGreen(At(100, 40)) + qBlue(At(100, 40)), 0) << "not black";
}

TEST_F(WhiteboardOverlayDrawingTest, ARectangleIsFilledOnlyWithAFillColour)
{
    Draw<CDrawRectCommand>(WhiteboardPoint{10, 10}, WhiteboardPoint{10, 10}, -1, 0, 0, 0);
    Draw<CDrawRectCommand>(WhiteboardPoint{10, 10}, WhiteboardPoint{30, 40}, -1, 0, 0, 1);
    Draw<CDrawRectCommand>(WhiteboardPoint{10, 10}, WhiteboardPoint{50, 60}, -1, 0, 0, 1);
    Draw<CDrawRectCommand>(WhiteboardPoint{10, 10}, WhiteboardPoint{50, 60}, -1, 0, 0, 2);
    EXPECT_EQ(overlay.FormCount(), 1u);
    EXPECT_EQ(At(30, 35), qRgba(0, 0, 0, 0));
    EXPECT_EQ(At(50, 35), Drawn(0x000000));

    Draw<CDrawEllipseCommand>(WhiteboardPoint{120, 10}, WhiteboardPoint{120, 10}, 5, -1, 0, 0);
    Draw<CDrawEllipseCommand>(WhiteboardPoint{120, 10}, WhiteboardPoint{180, 90}, 5, -1, 0, 1);
    EXPECT_EQ(At(150, 50), Drawn(0xFFFF00));
    EXPECT_EQ(At(121, 11), qRgba(0, 0, 0, 0));
}

TEST_F(WhiteboardOverlayDrawingTest, TextsAreDrawnAndAFinishedOneTakesNoMore)
{
    Draw<CDrawTextCommand>(WhiteboardPoint{10, 60}, L"", 1, 4, 0, 0, false);
    EXPECT_TRUE(overlay.AppendText(L"W", L"0"));
    overlay.EndTextWithParticipantIdentifier(L"0");
    EXPECT_FALSE(overlay.AppendText(L"WW", L"0"));
    const QImage image = overlay.Render();
    int drawn = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            drawn += qAlpha(image.pixel(x, y)) != 0;
    EXPECT_GT(drawn, 50);
    // Appending to a path that is not open refuses.
    EXPECT_FALSE(overlay.AppendToPathWithPoint({1, 1}, L"0"));
    EXPECT_FALSE(overlay.AppendTextToBubble(L"a", L"9"));
}

TEST_F(WhiteboardOverlayDrawingTest, TheTablesTypefacesAreDrawnInDejaVu)
{
    struct Case {
        int32_t family;
        const char* drawnIn;
    };
    for (const Case& c : {Case{0, "DejaVu Sans"}, Case{1, "DejaVu Serif"}, Case{2, "DejaVu Sans"},
                          Case{3, "DejaVu Sans Mono"}, Case{4, "DejaVu Sans"}, Case{-3, "DejaVu Sans"}}) {
        const QFont font = WhiteboardOverlayView::MapFont(CommandRenderer::Font(c.family, 2));
        EXPECT_EQ(QFontInfo(font).family(), QString::fromLatin1(c.drawnIn)) << c.family;
        EXPECT_EQ(font.pointSizeF(), 20);
    }
    // A size off its table keeps the font's own size.
    EXPECT_GT(WhiteboardOverlayView::MapFont(CommandRenderer::Font(0, 9)).pointSizeF(), 0);
}

// A partner sending start commands must not make this side hold (and paint on every frame) as
// many forms as it sends; its newest stays open.
TEST_F(WhiteboardOverlayDrawingTest, TheFormsOfAParticipantAreBounded)
{
    constexpr std::size_t kSent = 100000;
    for (std::size_t i = 0; i < kSent; ++i)
        Draw<CDrawLineCommand>(0, WhiteboardPoint{10, 50}, WhiteboardPoint{10, 50}, 4, 3);
    EXPECT_EQ(overlay.FormCount(), WhiteboardOverlayView::kMaxFormsPerParticipant);
    EXPECT_TRUE(overlay.AppendToPathWithPoint({20, 50}, L"0"));
}

TEST_F(WhiteboardOverlayDrawingTest, ParticipantsAndAllFormsAreBoundedTheOldestGoingFirst)
{
    const auto start = [&](const std::wstring& who) { overlay.StartPathWithPoint({1, 1}, 1, 0xFF000000u, who, false); };
    for (std::size_t p = 0; p < WhiteboardOverlayView::kMaxParticipants; ++p)
        start(std::to_wstring(p));
    start(L"new");
    EXPECT_EQ(overlay.FormCount(), WhiteboardOverlayView::kMaxParticipants);
    EXPECT_FALSE(overlay.AppendToPathWithPoint({2, 2}, L"new")) << "a participant over the bound was taken";

    // Each holds less than its share, together more than the whole.
    const std::size_t each = WhiteboardOverlayView::kMaxForms / WhiteboardOverlayView::kMaxParticipants + 10;
    for (std::size_t i = 0; i < each; ++i)
        for (std::size_t p = 0; p < WhiteboardOverlayView::kMaxParticipants; ++p)
            start(std::to_wstring(p));
    EXPECT_EQ(overlay.FormCount(), WhiteboardOverlayView::kMaxForms);
    for (std::size_t p = 0; p < WhiteboardOverlayView::kMaxParticipants; ++p)
        EXPECT_TRUE(overlay.AppendToPathWithPoint({2, 2}, std::to_wstring(p))) << p;
}

// Within the bounds on forms and participants, strokes of a hundred points each would still add
// up to over a million: beyond the bound on points in all the oldest forms go.
TEST_F(WhiteboardOverlayDrawingTest, ThePointsOfAllStrokesAreBoundedTheOldestGoingFirst)
{
    constexpr int kPoints = 110;
    for (std::size_t i = 0; i < WhiteboardOverlayView::kMaxFormsPerParticipant; ++i)
        for (const wchar_t* who : {L"1", L"2", L"3", L"4", L"5"}) {
            overlay.StartPathWithPoint({10, 50}, 4, 0xFFFF0000u, who, false);
            for (int n = 1; n < kPoints; ++n)
                ASSERT_TRUE(overlay.AppendToPathWithPoint({double(10 + n), 50}, who));
        }
    EXPECT_LE(overlay.PointCount(), WhiteboardOverlayView::kMaxPointsInAll);
    EXPECT_GT(overlay.PointCount(), WhiteboardOverlayView::kMaxPointsInAll - kPoints);
    EXPECT_LT(overlay.FormCount(), WhiteboardOverlayView::kMaxForms);
    EXPECT_EQ(overlay.FormForKey(QStringLiteral("1-0")), nullptr);
    EXPECT_TRUE(overlay.AppendToPathWithPoint({190, 50}, L"5")) << "the newest stroke went";
    overlay.Clear();
    EXPECT_EQ(overlay.PointCount(), 0u);
}

TEST_F(WhiteboardOverlayDrawingTest, APathTakesNoPointsOverItsBoundAndStaysOpen)
{
    overlay.StartPathWithPoint({10, 50}, 4, 0xFFFF0000u, L"0", false);
    // Back and forth: a repeated point is no new point of the path.
    for (int i = 1; i < WhiteboardOverlayView::kMaxPathPoints; ++i)
        ASSERT_TRUE(overlay.AppendToPathWithPoint({i % 2 ? 12.0 : 10.0, 50}, L"0"));
    EXPECT_TRUE(overlay.AppendToPathWithPoint({190, 50}, L"0"));
    overlay.EndPathWithPoint({190, 50}, L"0");
    EXPECT_EQ(At(150, 50), qRgba(0, 0, 0, 0)) << "a point over the bound was drawn";
    EXPECT_NE(At(10, 50), qRgba(0, 0, 0, 0));
}

} // namespace overlaydrawingtest
} // namespace rdgui
