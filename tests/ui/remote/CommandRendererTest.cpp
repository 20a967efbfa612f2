// The whiteboard renderer against a recording overlay: which overlay operation each command and
// phase becomes, with which converted points, colours, widths and fonts.
#include "ui/remote/CommandRenderer.h"

#include "core/BCommand.h"

#include <gtest/gtest.h>

#include <boost/format.hpp>

#include <map>
#include <vector>

namespace rdgui {
namespace {

using rdhelper::ParticipantIdentifier;

std::string Text(const OverlayPoint& p) { return (boost::format("(%g,%g)") % p.x % p.y).str(); }
std::string Text(const OverlayColor& c) { return c ? (boost::format("%08X") % *c).str() : "nil"; }
std::string Text(const std::wstring& s) { return std::string(s.begin(), s.end()); }
std::string Text(const OverlayFont& f) { return "'" + Text(f.family) + "' " + (boost::format("%g") % f.size).str(); }

// Records each call as one line; a participant has a path, shape or text open between its start
// and its end, as the overlay keeps them.
class RecordingOverlay : public IWhiteboardOverlayView {
public:
    std::vector<std::string> calls;
    std::map<std::wstring, std::string> open;

    void StartPathWithPoint(OverlayPoint p, double width, OverlayColor color, const std::wstring& who,
                            bool erase) override
    {
        Record(who, "StartPath " + Text(p) + " w" + Num(width) + " " + Text(color) + (erase ? " erase" : ""));
        open[who] = "path";
    }
    bool AppendToPathWithPoint(OverlayPoint p, const std::wstring& who) override
    {
        return Append(who, "path", "AppendToPath " + Text(p));
    }
    void EndPathWithPoint(OverlayPoint p, const std::wstring& who) override { End(who, "EndPath " + Text(p)); }
    void StartRectangleWithPoint(OverlayPoint p, double width, OverlayColor line, OverlayColor fill,
                                 const std::wstring& who) override
    {
        Record(who, "StartRectangle " + Text(p) + " w" + Num(width) + " " + Text(line) + " " + Text(fill));
    }
    void ChangeRectangleWithPoint(OverlayPoint p, OverlayPoint start, const std::wstring& who) override
    {
        Record(who, "ChangeRectangle " + Text(p) + " " + Text(start));
    }
    void EndRectangleWithParticipantIdentifier(const std::wstring& who) override { Record(who, "EndRectangle"); }
    void StartEllipseWithPoint(OverlayPoint p, double width, OverlayColor line, OverlayColor fill,
                               const std::wstring& who) override
    {
        Record(who, "StartEllipse " + Text(p) + " w" + Num(width) + " " + Text(line) + " " + Text(fill));
    }
    void ChangeEllipseWithPoint(OverlayPoint p, OverlayPoint start, const std::wstring& who) override
    {
        Record(who, "ChangeEllipse " + Text(p) + " " + Text(start));
    }
    void EndEllipseWithParticipantIdentifier(const std::wstring& who) override { Record(who, "EndEllipse"); }
    void StartTextAtPoint(OverlayPoint p, const OverlayFont& font, OverlayColor color, const std::wstring& who) override
    {
        Record(who, "StartText " + Text(p) + " " + Text(font) + " " + Text(color));
        open[who] = "text";
    }
    bool AppendText(const std::wstring& text, const std::wstring& who) override
    {
        return Append(who, "text", "AppendText " + Text(text));
    }
    void EndTextWithParticipantIdentifier(const std::wstring& who) override { End(who, "EndText"); }
    void StartTextBubbleAtPoint(OverlayPoint p, const OverlayFont& font, OverlayColor color,
                                const std::wstring& who) override
    {
        Record(who, "StartTextBubble " + Text(p) + " " + Text(font) + " " + Text(color));
        open[who] = "bubble";
    }
    bool AppendTextToBubble(const std::wstring& text, const std::wstring& who) override
    {
        return Append(who, "bubble", "AppendTextToBubble " + Text(text));
    }
    void EndTextBubbleAtPoint(OverlayPoint p, const std::wstring& who) override { End(who, "EndTextBubble " + Text(p)); }

private:
    static std::string Num(double v) { return (boost::format("%g") % v).str(); }
    void Record(const std::wstring& who, const std::string& call) { calls.push_back(Text(who) + ": " + call); }
    bool Append(const std::wstring& who, const char* kind, const std::string& call)
    {
        if (open[who] != kind)
            return false;
        Record(who, call);
        return true;
    }
    void End(const std::wstring& who, const std::string& call)
    {
        Record(who, call);
        open.erase(who);
    }
};

// Window points: y flipped in a 1000-point-high window, x shifted by 0.5.
class FakeMediator : public IWhiteboardMediator {
public:
    RecordingOverlay overlay;
    bool hasOverlay = true;

    IWhiteboardOverlayView* OverlayView() override { return hasOverlay ? &overlay : nullptr; }
    OverlayPoint ConvertPointToOverlay(WhiteboardPoint p) override { return {p.x + 0.5, 1000.0 - p.y}; }
    std::wstring ParticipantIdentifierToString(const ParticipantIdentifier& who) override
    {
        return std::to_wstring(who.ToUInt64());
    }
};

// A command as received from `author`, through the wire form.
template <class Command, class... Args>
std::shared_ptr<const IWhiteboardCommand> From(ParticipantIdentifier author, Args&&... args)
{
    const Command local(std::forward<Args>(args)...);
    auto wire = local.CreateBCommand({});
    wire->SetParticipantId(author);
    return IWhiteboardCommand::FromBCommand(wire);
}

constexpr ParticipantIdentifier kAlice{7, 0};
constexpr ParticipantIdentifier kBob{8, 0};

class CommandRendererTest : public ::testing::Test {
protected:
    FakeMediator mediator;
    CommandRenderer renderer{&mediator};

    std::vector<std::string> Render(const std::vector<std::shared_ptr<const IWhiteboardCommand>>& commands)
    {
        for (const auto& command : commands)
            renderer.Render(command);
        return std::exchange(mediator.overlay.calls, {});
    }
};

using Calls = std::vector<std::string>;

TEST_F(CommandRendererTest, StrokesStartContinueAndEndTheirPathWithTheirTable)
{
    EXPECT_EQ(Render({From<CDrawLineCommand>(kAlice, 0, WhiteboardPoint{10, 20}, WhiteboardPoint{10, 20}, 4, 1),
                      From<CDrawLineCommand>(kAlice, 1, WhiteboardPoint{10, 20}, WhiteboardPoint{30, 40}, 4, 1),
                      From<CDrawLineCommand>(kAlice, 2, WhiteboardPoint{30, 40}, WhiteboardPoint{50, 60}, 4, 1)}),
              (Calls{"7: StartPath (10.5,980) w5 FFFF0000", "7: AppendToPath (30.5,960)", "7: EndPath (50.5,940)"}));
    // The marker's own palette; the eraser's clear colour.
    EXPECT_EQ(Render({From<CDrawMarkerCommand>(kAlice, 0, WhiteboardPoint{1, 2}, WhiteboardPoint{1, 2}, 4, 3),
                      From<CEraserCommand>(kBob, 0, WhiteboardPoint{3, 4}, WhiteboardPoint{3, 4}, 2)}),
              (Calls{"7: StartPath (1.5,998) w25 FF0000FF", "8: StartPath (3.5,996) w15 00000000 erase"}));
}

TEST_F(CommandRendererTest, AContinueWithoutAnOpenPathStartsOneAtTheFirstPoint)
{
    EXPECT_EQ(Render({From<CDrawLineCommand>(kAlice, 1, WhiteboardPoint{10, 20}, WhiteboardPoint{30, 40}, 0, 0),
                      From<CDrawLineCommand>(kAlice, 1, WhiteboardPoint{30, 40}, WhiteboardPoint{35, 45}, 0, 0)}),
              (Calls{"7: StartPath (10.5,980) w2 FF000000", "7: AppendToPath (35.5,955)"}));
}

TEST_F(CommandRendererTest, TwoParticipantsKeepSeparatePaths)
{
    EXPECT_EQ(Render({From<CDrawLineCommand>(kAlice, 0, WhiteboardPoint{0, 0}, WhiteboardPoint{0, 0}, 0, 0),
                      From<CDrawLineCommand>(kBob, 0, WhiteboardPoint{5, 5}, WhiteboardPoint{5, 5}, 0, 0),
                      From<CDrawLineCommand>(kAlice, 1, WhiteboardPoint{0, 0}, WhiteboardPoint{1, 1}, 0, 0),
                      From<CDrawLineCommand>(kBob, 2, WhiteboardPoint{5, 5}, WhiteboardPoint{6, 6}, 0, 0),
                      From<CDrawLineCommand>(kAlice, 1, WhiteboardPoint{1, 1}, WhiteboardPoint{2, 2}, 0, 0)}),
              (Calls{"7: StartPath (0.5,1000) w2 FF000000", "8: StartPath (5.5,995) w2 FF000000",
                     "7: AppendToPath (1.5,999)", "8: EndPath (6.5,994)", "7: AppendToPath (2.5,998)"}));
}

TEST_F(CommandRendererTest, ShapesTakeOutlineFromTheSecondaryAndFillFromThePrimaryColour)
{
    EXPECT_EQ(Render({From<CDrawRectCommand>(kAlice, WhiteboardPoint{1, 2}, WhiteboardPoint{1, 2}, 4, 7, 2, 0),
                      From<CDrawRectCommand>(kAlice, WhiteboardPoint{1, 2}, WhiteboardPoint{9, 8}, 4, 7, 2, 1),
                      From<CDrawRectCommand>(kAlice, WhiteboardPoint{1, 2}, WhiteboardPoint{9, 8}, 4, 7, 2, 2),
                      // Fill -1: unfilled; outline -1: no line.
                      From<CDrawEllipseCommand>(kBob, WhiteboardPoint{3, 4}, WhiteboardPoint{3, 4}, -1, 0, 0, 0),
                      From<CDrawEllipseCommand>(kBob, WhiteboardPoint{3, 4}, WhiteboardPoint{3, 4}, 3, -1, 0, 0),
                      From<CDrawEllipseCommand>(kBob, WhiteboardPoint{3, 4}, WhiteboardPoint{5, 6}, 3, -1, 0, 1),
                      From<CDrawEllipseCommand>(kBob, WhiteboardPoint{3, 4}, WhiteboardPoint{5, 6}, 3, -1, 0, 2)}),
              (Calls{"7: StartRectangle (1.5,998) w15 FF0070C0 FFFF0000", "7: ChangeRectangle (9.5,992) (1.5,998)",
                     "7: EndRectangle", "8: StartEllipse (3.5,996) w2 FF000000 nil",
                     "8: StartEllipse (3.5,996) w2 nil FFFFFFFF", "8: ChangeEllipse (5.5,994) (3.5,996)",
                     "8: EndEllipse"}));
}

TEST_F(CommandRendererTest, TextsStartAppendAndEnd)
{
    EXPECT_EQ(Render({From<CDrawTextCommand>(kAlice, WhiteboardPoint{10, 10}, L"", 1, 2, 4, 0, false),
                      From<CDrawTextCommand>(kAlice, WhiteboardPoint{10, 10}, L"Hi", 1, 2, 4, 1, true),
                      From<CDrawTextCommand>(kAlice, WhiteboardPoint{10, 10}, L"Hi", 1, 2, 4, 2, false),
                      // Appending to the finished text starts another, without this command's text.
                      From<CDrawTextCommand>(kAlice, WhiteboardPoint{20, 20}, L"Ho", 3, 0, 0, 1, true),
                      From<CDrawTextBubbleCommand>(kBob, WhiteboardPoint{1, 1}, WhiteboardPoint{2, 2}, L"", 4, 4, 1, 0,
                                                   false),
                      From<CDrawTextBubbleCommand>(kBob, WhiteboardPoint{1, 1}, WhiteboardPoint{2, 2}, L"a", 4, 4, 1, 1,
                                                   true),
                      From<CDrawTextBubbleCommand>(kBob, WhiteboardPoint{1, 1}, WhiteboardPoint{40, 50}, L"a", 4, 4, 1,
                                                   2, false)}),
              (Calls{"7: StartText (10.5,990) 'Times' 20 FFFF0000", "7: AppendText Hi", "7: EndText",
                     "7: StartText (20.5,980) 'Courier' 12 FF000000",
                     "8: StartTextBubble (1.5,999) '' 60 FF3F3F3F", "8: AppendTextToBubble a",
                     "8: EndTextBubble (40.5,950)"}));
}

TEST_F(CommandRendererTest, IndexesOutsideTheTablesGiveTheLastRow)
{
    struct Case {
        int32_t index;
        uint32_t pen, marker;
        double width, size;
        std::wstring family;
    };
    for (const Case& c : {Case{0, 0x000000, 0x000000, 2, 12, L"Lucida Grande"},
                          Case{2, 0xA5A5A5, 0xB4B4B4, 15, 20, L"Helvetica"},
                          Case{4, 0xFF0000, 0x0000FF, 35, 60, L""},
                          Case{7, 0x0070C0, 0xFF0000, -1, 0, L""},
                          Case{19, 0x4A2E8B, 0x800033, -1, 0, L""},
                          Case{20, 0x000000, 0x000000, -1, 0, L""},
                          Case{25, 0x000000, 0x000000, -1, 0, L""},
                          Case{-1, 0x000000, 0x000000, -1, 0, L""},
                          Case{INT32_MIN, 0x000000, 0x000000, -1, 0, L""}}) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(CommandRenderer::PenColor(c.index), c.pen);
        EXPECT_EQ(CommandRenderer::MarkerColor(c.index), c.marker);
        EXPECT_EQ(CommandRenderer::LineWidth(c.index), c.width);
        EXPECT_EQ(CommandRenderer::FontSize(c.index), c.size);
        EXPECT_EQ(CommandRenderer::FontFamily(c.index), c.family);
    }
    // A received stroke with indexes off its tables is drawn black with width -1.
    EXPECT_EQ(Render({From<CDrawLineCommand>(kAlice, 0, WhiteboardPoint{0, 0}, WhiteboardPoint{0, 0}, 25, 7)}),
              (Calls{"7: StartPath (0.5,1000) w-1 FF000000"}));
}

TEST_F(CommandRendererTest, NothingIsDrawnForAnInvalidCommandOrWithoutAnOverlay)
{
    auto wire = CDrawLineCommand(0, {1, 1}, {1, 1}, 0, 0).CreateBCommand({});
    wire->SetParamU32(IWhiteboardCommand::kParamVersion, 2);
    const auto invalid = IWhiteboardCommand::FromBCommand(wire);
    ASSERT_TRUE(invalid);
    EXPECT_FALSE(invalid->IsValid());
    EXPECT_EQ(Render({invalid, nullptr}), Calls{});

    mediator.hasOverlay = false;
    EXPECT_EQ(Render({From<CDrawLineCommand>(kAlice, 0, WhiteboardPoint{0, 0}, WhiteboardPoint{0, 0}, 0, 0)}), Calls{});
    CommandRenderer unmediated(nullptr);
    unmediated.Render(From<CDrawLineCommand>(kAlice, 0, WhiteboardPoint{0, 0}, WhiteboardPoint{0, 0}, 0, 0));
}

} // namespace
} // namespace rdgui
