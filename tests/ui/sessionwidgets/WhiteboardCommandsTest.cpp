// The whiteboard's draw commands on the wire: the bytes they write, and what a received command
// keeps of well-formed, short, long and malformed parameters.
#include "ui/sessionwidgets/WhiteboardCommands.h"

#include "core/BCommand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <tuple>
#include <vector>

namespace rdgui {
namespace {

using rdhelper::BCommand;
using rdhelper::ByteArrayTuple;
using rdhelper::ParticipantIdentifier;
using C = IWhiteboardCommand;

std::vector<uint8_t> Bytes(const ByteArrayTuple& t) { return {t.begin(), t.end()}; }

// An integer vector parameter of the given element values.
void SetVector(BCommand& command, uint8_t id, const std::vector<int32_t>& values)
{
    command.AddParamVector(id, values, [](int32_t v) {
        auto bytes = ByteArrayTuple::Allocate(4);
        std::memcpy(bytes.data.get(), &v, 4);
        return bytes;
    });
}

// The command without the given parameters.
std::shared_ptr<BCommand> Without(const std::shared_ptr<BCommand>& from, std::initializer_list<uint8_t> ids)
{
    auto copy = std::make_shared<BCommand>(from->GetType());
    for (int id = 0; id < 256; ++id)
        if (from->HasParam(uint8_t(id)) && std::find(ids.begin(), ids.end(), id) == ids.end())
            copy->SetParamBuffer(uint8_t(id), from->GetParam(uint8_t(id)));
    return copy;
}

template <class Command>
std::shared_ptr<const Command> Received(const std::shared_ptr<BCommand>& wire)
{
    const auto command = C::FromBCommand(wire);
    const auto typed = std::dynamic_pointer_cast<const Command>(command);
    EXPECT_TRUE(typed) << "kind " << wire->GetParamU32(C::kParamTool).value;
    return typed;
}

constexpr ParticipantIdentifier kTarget{0x11223344, 5};
constexpr ParticipantIdentifier kAuthor{77, 3};

TEST(WhiteboardCommandsTest, APencilCommandHasItsWireForm)
{
    const auto wire = CDrawLineCommand(1, {10, 20}, {30, 40}, 5, 1).CreateBCommand(kTarget);
    EXPECT_EQ(wire->GetType(), 60);
    EXPECT_EQ(wire->GetParamU8(254).value, 4);
    EXPECT_EQ(wire->GetParamU32(245).value, 1u);
    EXPECT_EQ(Bytes(wire->GetParam(247)), Bytes(kTarget.ToBuffer()));
    EXPECT_EQ(wire->GetParamU32(1).value, 1u);
    EXPECT_EQ(wire->GetParamU32(2).value, 1u);
    EXPECT_EQ(Bytes(wire->GetParam(3)), (std::vector<uint8_t>{4, 0, 0, 0, 10, 0, 0, 0, 4, 0, 0, 0, 30, 0, 0, 0}));
    EXPECT_EQ(wire->GetParamVectorOfInt(4).value, (std::vector<int32_t>{20, 40}));
    EXPECT_EQ(wire->GetParamInt32(5).value, 1);
    EXPECT_EQ(wire->GetParamInt32(8).value, 1);
    EXPECT_EQ(wire->GetParamInt32(9).value, 5);
    for (uint8_t absent : {6, 7, 10, 11, 12, 248})
        EXPECT_FALSE(wire->HasParam(absent)) << int(absent);
}

TEST(WhiteboardCommandsTest, EveryKindReadsBackWhatItWrote)
{
    const auto roundTrip = [](const C& local) {
        auto wire = local.CreateBCommand(kTarget);
        wire->SetParticipantId(kAuthor);
        // Through the bytes, as a partner receives it.
        const auto received = std::make_shared<BCommand>(BCommand::FromBuffer(wire->Serialize()));
        const auto command = C::FromBCommand(received);
        EXPECT_TRUE(command && command->IsValid());
        EXPECT_EQ(command->GetSender(), kAuthor);
        EXPECT_EQ(command->GetCommandType(), local.GetCommandType());
        return command;
    };
    const auto marker = std::dynamic_pointer_cast<const CDrawMarkerCommand>(
        roundTrip(CDrawMarkerCommand(2, {-1, 2}, {3, -4}, 11, 3)));
    ASSERT_TRUE(marker);
    EXPECT_EQ(std::tuple(marker->GetPhase(), marker->GetStartPoint(), marker->GetEndPoint(), marker->GetColor(),
                         marker->GetThickness()),
              std::tuple(2, WhiteboardPoint{-1, 2}, WhiteboardPoint{3, -4}, 11, 3));
    const auto eraser = std::dynamic_pointer_cast<const CEraserCommand>(roundTrip(CEraserCommand(0, {5, 6}, {7, 8}, 2)));
    ASSERT_TRUE(eraser);
    EXPECT_EQ(std::tuple(eraser->GetPhase(), eraser->GetStartPoint(), eraser->GetEndPoint(), eraser->GetThickness()),
              std::tuple(0, WhiteboardPoint{5, 6}, WhiteboardPoint{7, 8}, 2));
    const auto ellipse = std::dynamic_pointer_cast<const CDrawEllipseCommand>(
        roundTrip(CDrawEllipseCommand({1, 2}, {3, 4}, -1, 9, 4, 1)));
    ASSERT_TRUE(ellipse);
    EXPECT_EQ(std::tuple(ellipse->GetStartPoint(), ellipse->GetEndPoint(), ellipse->GetPrimaryColor(),
                         ellipse->GetSecondaryColor(), ellipse->GetThickness(), ellipse->GetPhase()),
              std::tuple(WhiteboardPoint{1, 2}, WhiteboardPoint{3, 4}, -1, 9, 4, 1));
    const auto bubble = std::dynamic_pointer_cast<const CDrawTextBubbleCommand>(
        roundTrip(CDrawTextBubbleCommand({1, 2}, {3, 4}, L"h\u00e9llo", 2, 3, 12, 1, true)));
    ASSERT_TRUE(bubble);
    EXPECT_EQ(std::tuple(bubble->GetAnchorPoint(), bubble->GetEndPoint(), bubble->GetText(), bubble->GetFont(),
                         bubble->GetFontSize(), bubble->GetColor(), bubble->GetPhase(), bubble->GetParity()),
              std::tuple(WhiteboardPoint{1, 2}, WhiteboardPoint{3, 4}, std::wstring(L"h\u00e9llo"), 2, 3, 12, 1, true));
    EXPECT_TRUE(roundTrip(CDrawLineCommand(0, {1, 1}, {2, 2}, 0, 0)));
    EXPECT_TRUE(roundTrip(CDrawRectCommand({1, 1}, {2, 2}, 0, 0, 0, 0)));
    EXPECT_TRUE(roundTrip(CDrawTextCommand({1, 1}, L"x", 0, 0, 0, 0, false)));
}

TEST(WhiteboardCommandsTest, AnotherFormatVersionIsInvalid)
{
    for (const std::optional<uint32_t> version : {std::optional<uint32_t>(), std::optional<uint32_t>(2)}) {
        auto wire = CDrawLineCommand(0, {1, 2}, {3, 4}, 6, 2).CreateBCommand({});
        if (version)
            wire->SetParamU32(C::kParamVersion, *version);
        else
            wire = Without(wire, {C::kParamVersion});
        const auto line = Received<CDrawLineCommand>(wire);
        ASSERT_TRUE(line);
        EXPECT_FALSE(line->IsValid());
        EXPECT_EQ(std::tuple(line->GetStartPoint(), line->GetColor(), line->GetPhase()),
                  std::tuple(WhiteboardPoint{}, 5, 1));
    }
}

TEST(WhiteboardCommandsTest, MorePointsThanACommandNamesLeaveThePointsAndTakeTheRest)
{
    // Three elements, and a vector far longer than any command names: still valid and drawn.
    for (const std::size_t count : {std::size_t(3), std::size_t(100000)}) {
        auto wire = CDrawLineCommand(2, {1, 2}, {3, 4}, 6, 3).CreateBCommand({});
        SetVector(*wire, C::kParamX, std::vector<int32_t>(count, 7));
        const auto line = Received<CDrawLineCommand>(wire);
        EXPECT_TRUE(line->IsValid());
        EXPECT_EQ(std::tuple(line->GetStartPoint(), line->GetEndPoint(), line->GetPhase(), line->GetColor(),
                             line->GetThickness()),
                  std::tuple(WhiteboardPoint{}, WhiteboardPoint{}, 2, 6, 3));
    }
}

TEST(WhiteboardCommandsTest, PointsAreTakenOnlyAtTheirExactCount)
{
    // A text has one point, a bubble two; another count leaves them at (0, 0), the rest is taken.
    auto text = CDrawTextCommand({5, 6}, L"a", 1, 2, 3, 1, false).CreateBCommand({});
    SetVector(*text, C::kParamX, {5, 7});
    SetVector(*text, C::kParamY, {6, 8});
    const auto readText = Received<CDrawTextCommand>(text);
    EXPECT_TRUE(readText->IsValid());
    EXPECT_EQ(std::tuple(readText->GetPosition(), readText->GetColor(), readText->GetText()),
              std::tuple(WhiteboardPoint{}, 3, std::wstring(L"a")));
    auto bubble = CDrawTextBubbleCommand({5, 6}, {7, 8}, L"a", 1, 2, 3, 1, false).CreateBCommand({});
    SetVector(*bubble, C::kParamX, {5});
    EXPECT_EQ(std::tuple(Received<CDrawTextBubbleCommand>(bubble)->GetAnchorPoint(),
                         Received<CDrawTextBubbleCommand>(bubble)->GetEndPoint()),
              std::tuple(WhiteboardPoint{}, WhiteboardPoint{}));
}

TEST(WhiteboardCommandsTest, AMalformedVectorLeavesThePointsAndTakesTheScalars)
{
    for (const std::vector<uint8_t>& bad : {std::vector<uint8_t>{4, 0, 0},                  // length cut short
                                            std::vector<uint8_t>{9, 0, 0, 0, 1, 2, 3, 4},   // longer than left
                                            std::vector<uint8_t>{2, 0, 0, 0, 1, 2}}) {      // not 4 bytes
        auto wire = CDrawLineCommand(2, {1, 2}, {3, 4}, 6, 2).CreateBCommand({});
        wire->SetParam(C::kParamY, bad.data(), int32_t(bad.size()));
        const auto line = Received<CDrawLineCommand>(wire);
        EXPECT_TRUE(line->IsValid());
        EXPECT_EQ(std::tuple(line->GetStartPoint(), line->GetEndPoint(), line->GetPhase(), line->GetColor(),
                             line->GetThickness()),
                  std::tuple(WhiteboardPoint{}, WhiteboardPoint{}, 2, 6, 2));
    }
}

TEST(WhiteboardCommandsTest, MissingOrMisSizedScalarsKeepTheirDefaults)
{
    auto rect = Without(CDrawRectCommand({1, 2}, {3, 4}, 1, 2, 3, 0).CreateBCommand({}),
                        {C::kParamColor, C::kParamSecondaryColor});
    const uint8_t two[] = {1, 0};
    rect->SetParam(C::kParamThickness, two, 2);
    const auto readRect = Received<CDrawRectCommand>(rect);
    EXPECT_EQ(std::tuple(readRect->GetPrimaryColor(), readRect->GetSecondaryColor(), readRect->GetThickness(),
                         readRect->GetPhase()),
              std::tuple(7, 0, 0, 0));

    auto eraser = Without(CEraserCommand(0, {1, 2}, {3, 4}, 1).CreateBCommand({}), {C::kParamThickness, C::kParamPhase});
    EXPECT_EQ(std::tuple(Received<CEraserCommand>(eraser)->GetThickness(), Received<CEraserCommand>(eraser)->GetPhase()),
              std::tuple(4, 1));

    // A text of two zero bytes is empty; one without its terminator counts as absent.
    for (const std::vector<uint8_t>& bytes : {std::vector<uint8_t>{0, 0}, std::vector<uint8_t>{'a', 0, 'b', 0}}) {
        auto text = CDrawTextCommand({1, 2}, L"x", 0, 0, 0, 1, false).CreateBCommand({});
        text->SetParam(C::kParamText, bytes.data(), int32_t(bytes.size()));
        EXPECT_EQ(Received<CDrawTextCommand>(text)->GetText(), L"");
    }
}

TEST(WhiteboardCommandsTest, OnlyDrawCommandsAreRebuilt)
{
    // The control commands carry no kind; unknown kinds and a kind of the wrong width draw nothing.
    BCommand state(C::kCommandType, ParticipantIdentifier{});
    state.SetParamU32(13, 2);
    EXPECT_FALSE(C::FromBCommand(std::make_shared<BCommand>(state)));
    for (const uint32_t kind : {0u, 8u, 9u, 1000u}) {
        auto wire = CDrawLineCommand(0, {}, {}, 0, 0).CreateBCommand({});
        wire->SetParamU32(C::kParamTool, kind);
        EXPECT_FALSE(C::FromBCommand(wire)) << kind;
    }
    EXPECT_FALSE(C::FromBCommand(nullptr));
}

} // namespace
} // namespace rdgui
