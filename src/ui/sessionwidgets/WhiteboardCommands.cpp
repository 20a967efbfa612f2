/*
 * Converts draw commands between values in memory and the parameters sent to a partner. A command
 * is filled either from local values by one of the Fields helpers or from a received BCommand by
 * Read, and every class keeps the result in the same Fields. One Layout per class steers both Read
 * and CreateLayoutBCommand, so a new parameter needs its mask bit and a line in both functions.
 * FromBCommand picks the class by tool number alone; the version is tested during construction, so
 * its callers still have to ask IsValid.
 */
#include "ui/sessionwidgets/WhiteboardCommands.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/LittleEndian.h"
#include "core/Logging.h"
#include "core/TextConversion.h"

#include <array>
#include <span>

namespace rdgui {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;

namespace {

// Ids must stay below 32 to fit the mask; the highest in use is 12. Bit(5) is 32.
constexpr uint32_t Bit(uint8_t param) { return uint32_t(1) << param; }

using C = IWhiteboardCommand;
// The masks leave out version, tool and coordinates, which are written for every class. For a
// stroke, the bits 5, 8 and 9 give 32 + 256 + 512 = 800.
constexpr uint32_t kStrokeParams = Bit(C::kParamPhase) | Bit(C::kParamThickness) | Bit(C::kParamColor);
constexpr uint32_t kEraserParams = Bit(C::kParamPhase) | Bit(C::kParamThickness);
constexpr uint32_t kShapeParams = kStrokeParams | Bit(C::kParamSecondaryColor);
constexpr uint32_t kTextParams = Bit(C::kParamPhase) | Bit(C::kParamFont) | Bit(C::kParamFontSize) |
                                 Bit(C::kParamColor) | Bit(C::kParamParity) | Bit(C::kParamText);

// Defaults of what a received command lacks; the phase of a text without one counts as continuing.
C::Fields StrokeDefaults()
{
    // Fields not set here keep their own initial values, so a received stroke without a thickness
    // gets 0.
    C::Fields fields;
    fields.color = 5;
    return fields;
}

C::Fields EraserDefaults()
{
    C::Fields fields;
    fields.thickness = 4;
    return fields;
}

C::Fields ShapeDefaults()
{
    C::Fields fields;
    fields.color = 7;
    return fields;
}

C::Fields TextDefaults()
{
    C::Fields fields;
    fields.color = 7;
    fields.fontSize = 1;
    return fields;
}

// The points of one coordinate vector: each element exactly 4 bytes. Keeps no more values than a
// command can name, so a long vector costs a scan and no memory.
struct Coordinates {
    std::array<int32_t, C::kMaxPoints> values{};
    std::size_t count = 0;
};

// Walks elements made of a little-endian length and a value. Sixteen bytes holding 4, 100, 4, 200
// yield count 2 and the values 100 and 200; an empty vector yields count 0. Malformed data throws,
// which Read catches.
Coordinates ReadCoordinates(const BCommand& command, uint8_t id)
{
    Coordinates read;
    const rdhelper::ByteArrayTuple bytes = command.GetParam(id);
    uint32_t pos = 0;
    while (pos < bytes.length) {
        if (bytes.length - pos < 4)
            throw rdhelper::CException("length could not be read");
        const uint32_t length = rdhelper::ReadLittleEndian<uint32_t>(bytes.data.get() + pos);
        // Compares with the bytes left instead of adding to pos, since a huge length could wrap
        // the sum. The test above guarantees the 4 that are subtracted.
        if (length > bytes.length - pos - 4)
            throw rdhelper::CException("length is larger than bytes left in buffer");
        if (length != 4)
            throw rdhelper::CException("element is not a 32-bit integer");
        if (read.count < C::kMaxPoints)
            read.values[read.count] = rdhelper::ReadLittleEndian<int32_t>(bytes.data.get() + pos + 4);
        // Counts elements that were not stored too, so three elements give 3 and fail the caller's
        // comparison with the layout instead of passing as two.
        ++read.count;
        // 4 bytes of length and 4 of value; the checks above ensure that pos does not pass the
        // end.
        pos += 8;
    }
    return read;
}

// Writes the value only, in the byte order ReadCoordinates expects; the element's length is not
// part of it.
rdhelper::ByteArrayTuple EncodeInt32(int32_t value)
{
    auto bytes = rdhelper::ByteArrayTuple::Allocate(4);
    rdhelper::WriteLittleEndian(bytes.data.get(), value);
    return bytes;
}

// Each layout is a function-local static, built on the first call and shared from then on by the
// receiving constructor and CreateBCommand of its class. The name serves only the log.
const C::Layout& LineLayout()
{
    static const C::Layout layout{"CDrawLineCommand", Whiteboard::Pencil, 2, kStrokeParams, StrokeDefaults()};
    return layout;
}
const C::Layout& MarkerLayout()
{
    static const C::Layout layout{"CDrawMarkerCommand", Whiteboard::Marker, 2, kStrokeParams, StrokeDefaults()};
    return layout;
}
const C::Layout& EraserLayout()
{
    static const C::Layout layout{"CEraserCommand", Whiteboard::Eraser, 2, kEraserParams, EraserDefaults()};
    return layout;
}
const C::Layout& RectLayout()
{
    static const C::Layout layout{"CDrawRectCommand", Whiteboard::Rectangle, 2, kShapeParams, ShapeDefaults()};
    return layout;
}
const C::Layout& EllipseLayout()
{
    static const C::Layout layout{"CDrawEllipseCommand", Whiteboard::Ellipse, 2, kShapeParams, ShapeDefaults()};
    return layout;
}
// One point, so Read takes a text's position only when each coordinate vector has exactly one
// element.
const C::Layout& TextLayout()
{
    static const C::Layout layout{"CDrawTextCommand", Whiteboard::Text, 1, kTextParams, TextDefaults()};
    return layout;
}
const C::Layout& TextBubbleLayout()
{
    static const C::Layout layout{"CDrawTextBubbleCommand", Whiteboard::TextBubble, 2, kTextParams, TextDefaults()};
    return layout;
}

} // namespace

// m_fields starts as the layout's defaults, so whatever Read leaves out is already filled. A null
// command gives those defaults with IsValid false.
IWhiteboardCommand::IWhiteboardCommand(const Layout& layout, const std::shared_ptr<const BCommand>& received)
    : m_fields(layout.defaults)
{
    if (!received) {
        m_valid = false;
        return;
    }
    Read(layout, *received);
}

// Only a missing or different version makes the command invalid. A wrong tool, broken coordinates
// or absent parameters leave the defaults in place and IsValid true.
void IWhiteboardCommand::Read(const Layout& layout, const BCommand& received)
{
    // Set before the version test, so the author of a rejected command is known as well.
    m_sender = received.GetParticipantId();
    const auto version = received.GetParamU32(kParamVersion);
    m_valid = version.length != 0 && version.value == kFormatVersion;
    if (!m_valid)
        return;
    const auto tool = received.GetParamU32(kParamTool);
    if (tool.length == 0 || int32_t(tool.value) != layout.tool)
        return;

    try {
        // Both vectors are read before either point is assigned, so an error in y cannot leave x
        // applied alone. After the catch the other parameters are still read.
        const Coordinates xs = ReadCoordinates(received, kParamX);
        const Coordinates ys = ReadCoordinates(received, kParamY);
        if (xs.count == layout.points && ys.count == layout.points) {
            m_fields.first = {xs.values[0], ys.values[0]};
            if (layout.points > 1)
                m_fields.second = {xs.values[1], ys.values[1]};
        }
    } catch (const rdhelper::CException& e) {
        rdhelper::LogException(rdhelper::Utf8ToWString(std::string(layout.name) + "::" + layout.name +
                                                       " exception while parsing pos vector"),
                               e);
    }

    // Skips ids outside the layout, so a font sent with a stroke is ignored, and keeps the default
    // when the value is missing.
    const auto take = [&](uint8_t id, int32_t& member) {
        if (!(layout.params & Bit(id)))
            return;
        if (const auto value = received.GetParamInt32(id); value.length != 0)
            member = value.value;
    };
    take(kParamPhase, m_fields.phase);
    take(kParamFont, m_fields.font);
    take(kParamFontSize, m_fields.fontSize);
    take(kParamThickness, m_fields.thickness);
    take(kParamColor, m_fields.color);
    take(kParamSecondaryColor, m_fields.secondaryColor);
    if (layout.params & Bit(kParamParity))
        if (const auto parity = received.GetParamBool(kParamParity); parity.length != 0)
            m_fields.parity = parity.value;
    if ((layout.params & Bit(kParamText)) && received.HasParam(kParamText))
        m_fields.text = received.GetParamString(kParamText).value;
}

std::shared_ptr<BCommand> IWhiteboardCommand::CreateBaseBCommand(const ParticipantIdentifier& target) const
{
    auto command = std::make_shared<BCommand>(kCommandType, target);
    // Read refuses any other value, so both ends have to agree on this version.
    command->SetParamU32(kParamVersion, kFormatVersion);
    return command;
}

std::shared_ptr<BCommand> IWhiteboardCommand::CreateLayoutBCommand(const Layout& layout,
                                                             const ParticipantIdentifier& target) const
{
    auto command = CreateBaseBCommand(target);
    command->SetParamU32(kParamTool, uint32_t(layout.tool));
    std::array<int32_t, kMaxPoints> xs{m_fields.first.x, m_fields.second.x};
    std::array<int32_t, kMaxPoints> ys{m_fields.first.y, m_fields.second.y};
    // The arrays hold two points, and the span cuts them to the layout's number: a text sends one
    // x and one y. layout.points must not exceed kMaxPoints.
    command->AddParamVector(kParamX, std::span(xs.data(), layout.points), EncodeInt32);
    command->AddParamVector(kParamY, std::span(ys.data(), layout.points), EncodeInt32);
    // Writes a value even where it is -1 or equals a default. An unfilled rectangle sends its -1;
    // if that were left out, Read would put in 7.
    const auto put = [&](uint8_t id, int32_t value) {
        if (layout.params & Bit(id))
            command->SetParamInt32(id, value);
    };
    put(kParamPhase, m_fields.phase);
    put(kParamFont, m_fields.font);
    put(kParamFontSize, m_fields.fontSize);
    put(kParamThickness, m_fields.thickness);
    put(kParamColor, m_fields.color);
    put(kParamSecondaryColor, m_fields.secondaryColor);
    if (layout.params & Bit(kParamParity))
        command->SetParamBool(kParamParity, m_fields.parity);
    if (layout.params & Bit(kParamText))
        command->SetParamString(kParamText, m_fields.text);
    return command;
}

std::shared_ptr<IWhiteboardCommand> IWhiteboardCommand::FromBCommand(const std::shared_ptr<const BCommand>& received)
{
    if (!received)
        return nullptr;
    const auto tool = received->GetParamU32(kParamTool);
    if (tool.length == 0)
        return nullptr;
    switch (int32_t(tool.value)) {
    case Whiteboard::Pencil: return std::make_shared<CDrawLineCommand>(received);
    case Whiteboard::Marker: return std::make_shared<CDrawMarkerCommand>(received);
    case Whiteboard::Eraser: return std::make_shared<CEraserCommand>(received);
    case Whiteboard::Rectangle: return std::make_shared<CDrawRectCommand>(received);
    case Whiteboard::Ellipse: return std::make_shared<CDrawEllipseCommand>(received);
    case Whiteboard::Text: return std::make_shared<CDrawTextCommand>(received);
    case Whiteboard::TextBubble: return std::make_shared<CDrawTextBubbleCommand>(received);
    default: return nullptr;
    }
}

namespace {

// The phase comes first here and last in ShapeFields, and the numbers share one type, so the
// compiler does not notice swapped arguments.
C::Fields PathFields(int32_t phase, WhiteboardPoint start, WhiteboardPoint end, int32_t color, int32_t thickness)
{
    C::Fields fields;
    fields.phase = phase;
    fields.first = start;
    fields.second = end;
    fields.color = color;
    fields.thickness = thickness;
    return fields;
}

C::Fields ShapeFields(WhiteboardPoint start, WhiteboardPoint end, int32_t primary, int32_t secondary,
                      int32_t thickness, int32_t phase)
{
    C::Fields fields = PathFields(phase, start, end, primary, thickness);
    fields.secondaryColor = secondary;
    return fields;
}

C::Fields TextFields(WhiteboardPoint first, WhiteboardPoint second, std::wstring text, int32_t font,
                     int32_t fontSize, int32_t color, int32_t phase, bool parity)
{
    // Text has no thickness; the 0 is a filler that kTextParams keeps from being sent.
    C::Fields fields = PathFields(phase, first, second, color, 0);
    fields.text = std::move(text);
    fields.font = font;
    fields.fontSize = fontSize;
    fields.parity = parity;
    return fields;
}

} // namespace

// IsValid is true from the start, as nothing was read; LineLayout matters only once the command is
// sent.
CDrawLineCommand::CDrawLineCommand(int32_t phase, WhiteboardPoint start, WhiteboardPoint end, int32_t color,
                                   int32_t thickness)
    : IWhiteboardCommand(PathFields(phase, start, end, color, thickness))
{
}
CDrawLineCommand::CDrawLineCommand(const std::shared_ptr<const BCommand>& received)
    : IWhiteboardCommand(LineLayout(), received)
{
}
std::shared_ptr<BCommand> CDrawLineCommand::CreateBCommand(const ParticipantIdentifier& target) const
{
    return CreateLayoutBCommand(LineLayout(), target);
}

// Holds the same fields as a line; the tool number in MarkerLayout and GetCommandType tell the two
// apart.
CDrawMarkerCommand::CDrawMarkerCommand(int32_t phase, WhiteboardPoint start, WhiteboardPoint end, int32_t color,
                                       int32_t thickness)
    : IWhiteboardCommand(PathFields(phase, start, end, color, thickness))
{
}
CDrawMarkerCommand::CDrawMarkerCommand(const std::shared_ptr<const BCommand>& received)
    : IWhiteboardCommand(MarkerLayout(), received)
{
}
std::shared_ptr<BCommand> CDrawMarkerCommand::CreateBCommand(const ParticipantIdentifier& target) const
{
    return CreateLayoutBCommand(MarkerLayout(), target);
}

// The colour 0 is a filler: kEraserParams has no colour bit, so it does not travel.
CEraserCommand::CEraserCommand(int32_t phase, WhiteboardPoint start, WhiteboardPoint end, int32_t thickness)
    : IWhiteboardCommand(PathFields(phase, start, end, 0, thickness))
{
}
CEraserCommand::CEraserCommand(const std::shared_ptr<const BCommand>& received)
    : IWhiteboardCommand(EraserLayout(), received)
{
}
std::shared_ptr<BCommand> CEraserCommand::CreateBCommand(const ParticipantIdentifier& target) const
{
    return CreateLayoutBCommand(EraserLayout(), target);
}

// The corners are kept as given, not sorted: a drag to the upper left has an end smaller than its
// start.
CDrawRectCommand::CDrawRectCommand(WhiteboardPoint start, WhiteboardPoint end, int32_t primaryColor,
                                   int32_t secondaryColor, int32_t thickness, int32_t phase)
    : IWhiteboardCommand(ShapeFields(start, end, primaryColor, secondaryColor, thickness, phase))
{
}
CDrawRectCommand::CDrawRectCommand(const std::shared_ptr<const BCommand>& received)
    : IWhiteboardCommand(RectLayout(), received)
{
}
std::shared_ptr<BCommand> CDrawRectCommand::CreateBCommand(const ParticipantIdentifier& target) const
{
    return CreateLayoutBCommand(RectLayout(), target);
}

CDrawEllipseCommand::CDrawEllipseCommand(WhiteboardPoint start, WhiteboardPoint end, int32_t primaryColor,
                                         int32_t secondaryColor, int32_t thickness, int32_t phase)
    : IWhiteboardCommand(ShapeFields(start, end, primaryColor, secondaryColor, thickness, phase))
{
}
CDrawEllipseCommand::CDrawEllipseCommand(const std::shared_ptr<const BCommand>& received)
    : IWhiteboardCommand(EllipseLayout(), received)
{
}
// The layout passed here must be the one the receiving constructor uses, or the partner would
// rebuild a different tool or miss parameters.
std::shared_ptr<BCommand> CDrawEllipseCommand::CreateBCommand(const ParticipantIdentifier& target) const
{
    return CreateLayoutBCommand(EllipseLayout(), target);
}

// The empty second point stays (0, 0) and is not sent, as TextLayout has one point.
CDrawTextCommand::CDrawTextCommand(WhiteboardPoint position, std::wstring text, int32_t font, int32_t fontSize,
                                   int32_t color, int32_t phase, bool parity)
    : IWhiteboardCommand(TextFields(position, {}, std::move(text), font, fontSize, color, phase, parity))
{
}
CDrawTextCommand::CDrawTextCommand(const std::shared_ptr<const BCommand>& received)
    : IWhiteboardCommand(TextLayout(), received)
{
}
std::shared_ptr<BCommand> CDrawTextCommand::CreateBCommand(const ParticipantIdentifier& target) const
{
    return CreateLayoutBCommand(TextLayout(), target);
}

// The generator passes the anchor as the end until the closing click, so both points are equal
// while typing.
CDrawTextBubbleCommand::CDrawTextBubbleCommand(WhiteboardPoint anchor, WhiteboardPoint end, std::wstring text,
                                               int32_t font, int32_t fontSize, int32_t color, int32_t phase,
                                               bool parity)
    : IWhiteboardCommand(TextFields(anchor, end, std::move(text), font, fontSize, color, phase, parity))
{
}
CDrawTextBubbleCommand::CDrawTextBubbleCommand(const std::shared_ptr<const BCommand>& received)
    : IWhiteboardCommand(TextBubbleLayout(), received)
{
}
std::shared_ptr<BCommand> CDrawTextBubbleCommand::CreateBCommand(const ParticipantIdentifier& target) const
{
    return CreateLayoutBCommand(TextBubbleLayout(), target);
}

} // namespace rdgui
