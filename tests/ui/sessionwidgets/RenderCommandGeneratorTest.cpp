// The generator's command sequences for strokes, shapes (with the Control and Shift rules) and
// texts, and its two sinks: a local renderer, or the partner of a controlling session.
#include "ui/sessionwidgets/RenderCommandGenerator.h"

#include "core/BCommand.h"
#include "support/ControllingSessionFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace rdgui {
namespace generatortest {

using W = WhiteboardPoint;

// One line per command: kind, phase, points and what else it carries.
std::string Describe(const IWhiteboardCommand& command)
{
    std::ostringstream out;
    const auto points = [&](W a, W b) { out << a.x << ',' << a.y << ' ' << b.x << ',' << b.y; };
    if (const auto* c = dynamic_cast<const CDrawLineCommand*>(&command)) {
        out << "line " << c->GetPhase() << ' ';
        points(c->GetStartPoint(), c->GetEndPoint());
        out << " c" << c->GetColor() << " t" << c->GetThickness();
    } else if (const auto* m = dynamic_cast<const CDrawMarkerCommand*>(&command)) {
        out << "marker " << m->GetPhase() << ' ';
        points(m->GetStartPoint(), m->GetEndPoint());
        out << " c" << m->GetColor() << " t" << m->GetThickness();
    } else if (const auto* e = dynamic_cast<const CEraserCommand*>(&command)) {
        out << "eraser " << e->GetPhase() << ' ';
        points(e->GetStartPoint(), e->GetEndPoint());
        out << " t" << e->GetThickness();
    } else if (const auto* r = dynamic_cast<const CDrawRectCommand*>(&command)) {
        out << "rect " << r->GetPhase() << ' ';
        points(r->GetStartPoint(), r->GetEndPoint());
        out << " c" << r->GetPrimaryColor() << '/' << r->GetSecondaryColor() << " t" << r->GetThickness();
    } else if (const auto* el = dynamic_cast<const CDrawEllipseCommand*>(&command)) {
        out << "ellipse " << el->GetPhase() << ' ';
        points(el->GetStartPoint(), el->GetEndPoint());
    } else if (const auto* t = dynamic_cast<const CDrawTextCommand*>(&command)) {
        const std::wstring& text = t->GetText();
        out << "text " << t->GetPhase() << ' ' << t->GetPosition().x << ',' << t->GetPosition().y << " \""
            << std::string(text.begin(), text.end()) << "\" " << t->GetParity() << " f" << t->GetFont() << '/'
            << t->GetFontSize() << " c" << t->GetColor();
    } else if (const auto* b = dynamic_cast<const CDrawTextBubbleCommand*>(&command)) {
        const std::wstring& text = b->GetText();
        out << "bubble " << b->GetPhase() << ' ';
        points(b->GetAnchorPoint(), b->GetEndPoint());
        out << " \"" << std::string(text.begin(), text.end()) << "\" " << b->GetParity();
    }
    return out.str();
}

class RecordingRenderer : public ICommandRenderer {
public:
    void Render(const std::shared_ptr<const IWhiteboardCommand>& command) override
    {
        drawn.push_back(Describe(*command));
    }
    void OnTextStarted() override { drawn.push_back("text started"); }
    std::vector<std::string> Take() { return std::exchange(drawn, {}); }
    std::vector<std::string> drawn;
};

class RenderCommandGeneratorTest : public testing::Test {
protected:
    void Select(Whiteboard::Tool tool, ToolProperties properties)
    {
        properties.tool = tool;
        generator.SetTool(tool, &properties);
    }
    std::shared_ptr<RecordingRenderer> renderer = std::make_shared<RecordingRenderer>();
    CRenderCommandGenerator generator{renderer};
    uint32_t modifiers = 0;
};

TEST_F(RenderCommandGeneratorTest, AStrokeSendsASegmentPerNewPoint)
{
    Select(Whiteboard::Pencil, {.thickness = 1, .primaryColor = 5});
    generator.MouseDown({5, 5});
    for (const W p : {W{5, 5}, W{6, 5}, W{6, 5}, W{8, 9}})
        generator.MouseDragged(p);
    generator.MouseUp({8, 9});
    EXPECT_EQ(renderer->Take(), (std::vector<std::string>{"line 1 5,5 6,5 c5 t1", "line 1 6,5 8,9 c5 t1",
                                                          "line 2 8,9 8,9 c5 t1"}));

    // Marker and eraser: the same chain in their own classes; the eraser takes only the thickness.
    Select(Whiteboard::Marker, {.thickness = 3, .primaryColor = 6});
    generator.MouseDown({1, 1});
    generator.MouseUp({2, 2});
    Select(Whiteboard::Eraser, {.thickness = 4, .primaryColor = 9});
    generator.MouseDown({1, 1});
    generator.MouseDragged({3, 3});
    generator.MouseUp({4, 4});
    EXPECT_EQ(renderer->Take(), (std::vector<std::string>{"marker 2 1,1 2,2 c6 t3", "eraser 1 1,1 3,3 t4",
                                                          "eraser 2 3,3 4,4 t4"}));
}

TEST_F(RenderCommandGeneratorTest, ReleasesAndDragsWithoutAPressSendNothing)
{
    for (const auto tool : {Whiteboard::Pencil, Whiteboard::Rectangle, Whiteboard::Ellipse}) {
        Select(tool, {});
        generator.MouseDragged({3, 3});
        generator.MouseUp({4, 4});
    }
    // Tools that do not draw take no input at all.
    for (const auto tool : {Whiteboard::Cursor, Whiteboard::Clear, Whiteboard::Save}) {
        Select(tool, {});
        generator.MouseDown({1, 1});
        generator.MouseUp({1, 1});
        generator.AddText(L"x");
    }
    EXPECT_TRUE(renderer->Take().empty());
}

TEST_F(RenderCommandGeneratorTest, ShapeModifiersAreComparedExactly)
{
    generator.SetModifierReader([this] { return modifiers; });
    using G = CRenderCommandGenerator;
    const struct {
        uint32_t flags;
        const char* drag;
    } cases[] = {
        {0, "rect 1 10,10 30,15 c7/0 t0"},
        {G::kModifierControl, "rect 1 10,10 15,15 c7/0 t0"},
        {G::kModifierControl | G::kModifierKeypad, "rect 1 10,10 15,15 c7/0 t0"},
        {G::kModifierShift, "rect 1 -10,5 30,15 c7/0 t0"},
        {G::kModifierShift | G::kModifierKeypad, "rect 1 -10,5 30,15 c7/0 t0"},
        {G::kModifierControl | G::kModifierShift, "rect 1 10,10 30,15 c7/0 t0"},
        {G::kModifierControl | 0x100000, "rect 1 10,10 30,15 c7/0 t0"},
    };
    for (const auto& c : cases) {
        Select(Whiteboard::Rectangle, {.thickness = 0, .primaryColor = 7, .secondaryColor = 0});
        modifiers = 0;
        generator.MouseDown({10, 10});
        modifiers = c.flags;
        generator.MouseDragged({30, 15});
        modifiers = 0;
        // The release takes the corners of the last drag, not its own point.
        generator.MouseUp({40, 40});
        std::string end = c.drag;
        end[5] = '2';
        EXPECT_EQ(renderer->Take(), (std::vector<std::string>{"rect 0 10,10 10,10 c7/0 t0", c.drag, end}))
            << std::hex << c.flags;
    }
    // Control squares on the smaller side towards the drag, in either direction.
    Select(Whiteboard::Ellipse, {});
    modifiers = G::kModifierControl;
    generator.MouseDown({10, 10});
    generator.MouseDragged({4, 30});
    generator.MouseDragged({-20, 2});
    EXPECT_EQ(renderer->Take(), (std::vector<std::string>{"ellipse 0 10,10 10,10", "ellipse 1 10,10 4,16",
                                                          "ellipse 1 10,10 2,2"}));
}

TEST_F(RenderCommandGeneratorTest, ATextBeginsGrowsAndEndsWithItsParity)
{
    Select(Whiteboard::Text, {.font = 0, .fontSize = 1, .primaryColor = 7});
    generator.AddText(L"x"); // before any text was begun
    generator.MouseDown({100, 50});
    generator.MouseUp({100, 50});
    generator.AddText(L"H");
    generator.AddText(L"i");
    generator.AddText(L"\b");
    generator.MouseDragged({150, 60});
    generator.MouseUp({200, 80});
    generator.MouseUp({300, 90});
    EXPECT_EQ(renderer->Take(),
              (std::vector<std::string>{"text 0 100,50 \"\" 1 f0/1 c7", "text started", "text 1 100,50 \"H\" 0 f0/1 c7",
                                        "text 1 100,50 \"Hi\" 1 f0/1 c7", "text 1 100,50 \"H\" 0 f0/1 c7",
                                        "text 2 100,50 \"H\" 0 f0/1 c7", "text 0 300,90 \"\" 1 f0/1 c7",
                                        "text started"}));
}

TEST_F(RenderCommandGeneratorTest, ABubbleKeepsItsAnchorUntilTheEndNamesTheTail)
{
    Select(Whiteboard::TextBubble, {.font = 3, .fontSize = 1, .primaryColor = 7});
    generator.MouseUp({100, 50});
    generator.AddText(L"\b"); // into the empty text
    generator.AddText(L"a\n");
    generator.MouseUp({200, 80});
    EXPECT_EQ(renderer->Take(),
              (std::vector<std::string>{"bubble 0 100,50 100,50 \"\" 1", "text started",
                                        "bubble 1 100,50 100,50 \"\" 0", "bubble 1 100,50 100,50 \"a\n\" 1",
                                        "bubble 2 100,50 200,80 \"a\n\" 0"}));
}

TEST_F(RenderCommandGeneratorTest, AToolChangeMakesTheNextReleaseBeginAText)
{
    Select(Whiteboard::Text, {});
    generator.MouseUp({1, 1});
    Select(Whiteboard::Text, {}); // the open text is not ended
    generator.MouseUp({2, 2});
    const auto drawn = renderer->Take();
    ASSERT_EQ(drawn.size(), 4u);
    EXPECT_EQ(drawn[2].substr(0, 11), "text 0 2,2 ");

    // A null record changes nothing.
    generator.SetTool(Whiteboard::Pencil, nullptr);
    EXPECT_EQ(generator.GetTool(), Whiteboard::Text);
}

constexpr uint32_t kSession = 4711;
constexpr rdhelper::ParticipantIdentifier kPartner{9, 55};

class GeneratorSessionSinkTest : public rdtest::ControllingSessionFixture {
protected:
    GeneratorSessionSinkTest() : ControllingSessionFixture(kSession, kPartner, 30) {}

    std::vector<rdhelper::BCommand> SentDrawing() const
    {
        std::vector<rdhelper::BCommand> found;
        for (const auto& sent : link->SentCommands())
            if (sent.command.GetType() == IWhiteboardCommand::kCommandType)
                found.push_back(sent.command);
        return found;
    }
    static void Stroke(CRenderCommandGenerator& generator)
    {
        ToolProperties pencil{.tool = 1, .thickness = 2, .primaryColor = 3};
        generator.SetTool(Whiteboard::Pencil, &pencil);
        generator.MouseDown({1, 1});
        generator.MouseUp({2, 2});
    }
};

TEST_F(GeneratorSessionSinkTest, CommandsGoToThePartnerAndAreNeverDrawnHere)
{
    StartSession(std::make_shared<rdshared::CConnectParam>());
    CRenderCommandGenerator generator{client};
    Stroke(generator);
    const auto sent = SentDrawing();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].GetParamU32(rdshared::CPseudoSocket::ParamSendClass).value, CRenderCommandGenerator::kSendClass);
    EXPECT_EQ(rdhelper::ParticipantIdentifier::FromBuffer(sent[0].GetParam(247)), kPartner);
    const auto line = IWhiteboardCommand::FromBCommand(std::make_shared<rdhelper::BCommand>(sent[0]));
    ASSERT_TRUE(line);
    EXPECT_EQ(Describe(*line), "line 2 1,1 2,2 c3 t2");
}

TEST_F(GeneratorSessionSinkTest, WithoutAPartnerNothingIsSentOrDrawn)
{
    params = std::make_shared<rdshared::CConnectParam>();
    params->SessionID = kSession;
    client = CClient::Create(params);
    client->Init();
    client->AttachSocket(rdshared::CPseudoSocket::GetOrCreate(kSession), false);
    CRenderCommandGenerator generator{client};
    Stroke(generator);
    EXPECT_TRUE(SentDrawing().empty());
}

} // namespace generatortest
} // namespace rdgui
