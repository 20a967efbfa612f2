// A partner's whiteboard command (class 4, type 60) from arbitrary bytes, rebuilt and drawn by the
// command renderer into an overlay that checks what it is given: widths, sizes and colours come
// from the tables or their defaults, and a rebuilt command written out again and read back draws
// exactly the same calls.
#include "core/BCommand.h"
#include "ui/remote/CommandRenderer.h"
#include "ui/sessionwidgets/WhiteboardCommands.h"
#include "../support/QuietLogging.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace whiteboardcommandfuzz {

using namespace rdgui;

// Input bytes are parsed into a BCommand, rebuilt as a whiteboard command and rendered through
// Mediator into CheckingOverlay. The overlay aborts on a width, font or colour outside the
// expected sets and writes the calls it gets into one trace string. A valid command is then
// serialized, read back and rendered again after a reset of the overlay, so that the two drawings
// can be compared as text. An invalid one must leave the trace empty. A failed check aborts, which
// libFuzzer reports as a crash with the input that led to it.
void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void CheckWidth(double width)
{
    // The comparison is exact, so a width must be one of these very values; 5.5 would abort.
    static constexpr std::array<double, 6> kWidths = {2, 5, 15, 25, 35, -1};
    Check(std::find(kWidths.begin(), kWidths.end(), width) != kWidths.end());
}

void CheckFont(const OverlayFont& font)
{
    static constexpr std::array<double, 6> kSizes = {12, 16, 20, 40, 60, 0};
    Check(std::find(kSizes.begin(), kSizes.end(), font.size) != kSizes.end());
    // A family name may have at most 15 characters.
    Check(font.family.size() < 16);
}

// A colour that is present must be fully opaque: 0xFF102030 shifted right by 24 gives 0xFF and
// passes, 0x80102030 gives 0x80 and aborts. An absent one passes only where the caller allows it,
// as shapes do for line and fill.
void CheckColor(const OverlayColor& color, bool mayBeNone)
{
    Check(color.has_value() || mayBeNone);
    Check(!color || (*color >> 24) == 0xFF);
}

// Keeps which participants have something open, as the overlay does, and a trace of the calls.
class CheckingOverlay : public IWhiteboardOverlayView {
public:
    std::string trace;

    void StartPathWithPoint(OverlayPoint p, double width, OverlayColor color, const std::wstring& who,
                            bool erase) override
    {
        // The width is checked for erasing too, but the colour only when the path draws.
        CheckWidth(width);
        if (!erase)
            CheckColor(color, false);
        Open(who, "P", p, width);
    }
    // The answer tells the renderer whether this participant's path is the open form; the call is
    // traced either way.
    bool AppendToPathWithPoint(OverlayPoint p, const std::wstring& who) override { return Append(who, "P", p); }
    void EndPathWithPoint(OverlayPoint p, const std::wstring& who) override { Close(who, p); }
    void StartRectangleWithPoint(OverlayPoint p, double width, OverlayColor line, OverlayColor fill,
                                 const std::wstring& who) override
    {
        Shape(who, "R", p, width, line, fill);
    }
    void ChangeRectangleWithPoint(OverlayPoint p, OverlayPoint start, const std::wstring& who) override
    {
        // The answer of Append is dropped here because this call returns nothing, but both points
        // still enter the trace.
        Append(who, "R", p);
        Note(start);
    }
    void EndRectangleWithParticipantIdentifier(const std::wstring& who) override { Close(who, {}); }
    void StartEllipseWithPoint(OverlayPoint p, double width, OverlayColor line, OverlayColor fill,
                               const std::wstring& who) override
    {
        Shape(who, "E", p, width, line, fill);
    }
    void ChangeEllipseWithPoint(OverlayPoint p, OverlayPoint start, const std::wstring& who) override
    {
        Append(who, "E", p);
        Note(start);
    }
    void EndEllipseWithParticipantIdentifier(const std::wstring& who) override { Close(who, {}); }
    void StartTextAtPoint(OverlayPoint p, const OverlayFont& font, OverlayColor color, const std::wstring& who) override
    {
        TextStart(who, "T", p, font, color);
    }
    bool AppendText(const std::wstring& text, const std::wstring& who) override { return TextAppend(who, "T", text); }
    void EndTextWithParticipantIdentifier(const std::wstring& who) override { Close(who, {}); }
    void StartTextBubbleAtPoint(OverlayPoint p, const OverlayFont& font, OverlayColor color,
                                const std::wstring& who) override
    {
        TextStart(who, "B", p, font, color);
    }
    bool AppendTextToBubble(const std::wstring& text, const std::wstring& who) override
    {
        return TextAppend(who, "B", text);
    }
    void EndTextBubbleAtPoint(OverlayPoint p, const std::wstring& who) override { Close(who, p); }

    // Both members must go back to empty: a form left open by the first pass could change what the
    // appends answer in the second, and the traces would differ for that reason alone.
    void Reset()
    {
        trace.clear();
        m_open.clear();
    }

private:
    void Note(OverlayPoint p) { trace += std::to_string(p.x) + "," + std::to_string(p.y) + ";"; }
    void Open(const std::wstring& who, const char* kind, OverlayPoint p, double width)
    {
        // Kind and participant together form the key, so a path of participant 17 is "P17" and an
        // append to a rectangle of the same participant does not match it. Narrowing the name
        // loses nothing, as the mediator makes names of decimal digits.
        m_open = std::string(kind) + std::string(who.begin(), who.end());
        trace += kind;
        Note(p);
        trace += std::to_string(width);
    }
    bool Append(const std::wstring& who, const char* kind, OverlayPoint p)
    {
        trace += "+";
        Note(p);
        return m_open == std::string(kind) + std::string(who.begin(), who.end());
    }
    // Closes whatever is open without comparing the name; the name goes into the trace instead, so
    // a wrong sender after the round trip shows up there.
    void Close(const std::wstring& who, OverlayPoint p)
    {
        trace += "." + std::string(who.begin(), who.end());
        Note(p);
        m_open.clear();
    }
    void Shape(const std::wstring& who, const char* kind, OverlayPoint p, double width, const OverlayColor& line,
               const OverlayColor& fill)
    {
        CheckWidth(width);
        CheckColor(line, true);
        CheckColor(fill, true);
        Open(who, kind, p, width);
        // A missing colour is written as 1, which no present colour can equal since CheckColor
        // demands 0xFF in the top byte.
        trace += std::to_string(line.value_or(1)) + "/" + std::to_string(fill.value_or(1));
    }
    void TextStart(const std::wstring& who, const char* kind, OverlayPoint p, const OverlayFont& font,
                   const OverlayColor& color)
    {
        CheckFont(font);
        CheckColor(color, false);
        // The font size takes the place of the width, which brings it into the trace.
        Open(who, kind, p, font.size);
        trace += std::string(font.family.begin(), font.family.end());
    }
    bool TextAppend(const std::wstring& who, const char* kind, const std::wstring& text)
    {
        // Text is traced by its length, so five characters give "+5".
        trace += "+" + std::to_string(text.size());
        return m_open == std::string(kind) + std::string(who.begin(), who.end());
    }

    // Holds one form at a time: a new start replaces the last one, and empty means that nothing is
    // open.
    std::string m_open;
};

class Mediator : public IWhiteboardMediator {
public:
    CheckingOverlay overlay;
    IWhiteboardOverlayView* OverlayView() override { return &overlay; }
    // The vertical axis is flipped, so (3, 4) becomes (3, -4). The conversion to double comes
    // before the minus, so the negation cannot overflow an integer.
    OverlayPoint ConvertPointToOverlay(WhiteboardPoint p) override { return {double(p.x), -double(p.y)}; }
    std::wstring ParticipantIdentifierToString(const rdhelper::ParticipantIdentifier& who) override
    {
        return std::to_wstring(who.ToUInt64());
    }
};

} // namespace whiteboardcommandfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace whiteboardcommandfuzz;
    // The limit of 65536 bytes also keeps the cast to int32_t below from changing the size.
    if (size > 1 << 16)
        return 0;
    auto received = std::make_shared<rdhelper::BCommand>();
    if (received->TryDeserialize(data, int32_t(size)) == 0)
        return 0;
    const auto command = IWhiteboardCommand::FromBCommand(received);
    if (!command)
        return 0;
    // The renderer gets a plain pointer to the mediator, so the mediator is declared first and
    // destroyed last.
    Mediator mediator;
    CommandRenderer renderer(&mediator);
    // Twice: a continue after a start finds its form open.
    renderer.Render(command);
    renderer.Render(command);
    if (!command->IsValid()) {
        // Two renders of an invalid command must not have made a single overlay call.
        Check(mediator.overlay.trace.empty());
        return 0;
    }
    // A copy, because the reset before the second pass clears the trace.
    const std::string drawn = mediator.overlay.trace;

    auto written = command->CreateBCommand({});
    // The sender is set on the written command separately; its name is part of the trace when a
    // form closes.
    written->SetParticipantId(command->GetSender());
    // Going through Serialize and FromBuffer tests the byte form, not just the parameters held in
    // memory.
    const auto reread = IWhiteboardCommand::FromBCommand(
        std::make_shared<rdhelper::BCommand>(rdhelper::BCommand::FromBuffer(written->Serialize())));
    // The null test comes first, so a command that cannot be read back aborts here instead of
    // being dereferenced.
    Check(reread && reread->IsValid() && reread->GetCommandType() == command->GetCommandType());
    mediator.overlay.Reset();
    renderer.Render(reread);
    // The second render is needed again, since the saved trace covers two.
    renderer.Render(reread);
    Check(mediator.overlay.trace == drawn);
    return 0;
}
