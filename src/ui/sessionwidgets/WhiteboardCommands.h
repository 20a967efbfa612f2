// The whiteboard's draw commands: one value object per pointer step of a stroke, per change of a
// rectangle or ellipse, per keystroke of a text. The generator makes them from local input, the
// whiteboard widget rebuilds received ones (partner command type 60), and a renderer draws both.
#pragma once

#include "core/ParticipantIdentifier.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace rdhelper {
class BCommand;
}

namespace rdgui {

// A point in whiteboard coordinates: whole points, origin at the top left of the desktop, y down.
struct WhiteboardPoint {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const WhiteboardPoint&) const = default;
};

namespace Whiteboard {
// The drawing tools; the draw commands carry the tool number as their kind (parameter 2).
enum Tool : int32_t {
    Cursor = 0,
    Pencil = 1,
    Marker = 2,
    Eraser = 3,
    Rectangle = 4,
    Ellipse = 5,
    Text = 6,
    TextBubble = 7,
    Clear = 8,
    Save = 9,
};
} // namespace Whiteboard

// One tool's settings as indices into the shared tables; -1 where the tool has no such setting.
struct ToolProperties {
    int32_t tool = -1;
    int32_t thickness = -1;
    int32_t font = -1;
    int32_t fontSize = -1;
    int32_t primaryColor = -1;
    int32_t secondaryColor = -1;
    bool noFillAvailable = false;
    bool operator==(const ToolProperties&) const = default;
};

class IWhiteboardCommand {
public:
    static constexpr uint8_t kCommandType = 60;
    static constexpr uint8_t kParamVersion = 1;       // 4 bytes, always kFormatVersion
    static constexpr uint8_t kParamTool = 2;          // 4 bytes, the tool number
    static constexpr uint8_t kParamX = 3;             // integer vector, x of the points in order
    static constexpr uint8_t kParamY = 4;             // integer vector, y of the points in order
    static constexpr uint8_t kParamPhase = 5;         // 4 bytes
    static constexpr uint8_t kParamFont = 6;          // 4 bytes
    static constexpr uint8_t kParamFontSize = 7;      // 4 bytes
    static constexpr uint8_t kParamThickness = 8;     // 4 bytes
    static constexpr uint8_t kParamColor = 9;         // 4 bytes (fill colour of rectangles and ellipses)
    static constexpr uint8_t kParamSecondaryColor = 10; // 4 bytes (their outline colour)
    static constexpr uint8_t kParamParity = 11;       // 1 byte
    static constexpr uint8_t kParamText = 12;         // string
    static constexpr uint32_t kFormatVersion = 1;
    // No command names more points; a received one with another count keeps its points at (0, 0).
    static constexpr std::size_t kMaxPoints = 2;

    // The renderer's order of the command classes.
    enum CommandType : int32_t {
        TypeLine = 0,
        TypeMarker = 1,
        TypeRect = 2,
        TypeEllipse = 3,
        TypeEraser = 4,
        TypeText = 5,
        TypeTextBubble = 6,
    };
    enum Phase : int32_t { PhaseStart = 0, PhaseContinue = 1, PhaseEnd = 2 };

    virtual ~IWhiteboardCommand() = default;
    IWhiteboardCommand(const IWhiteboardCommand&) = delete;
    IWhiteboardCommand& operator=(const IWhiteboardCommand&) = delete;

    virtual int32_t GetCommandType() const = 0;
    // The command for the partner `target` (the zero identifier lets the network side choose).
    virtual std::shared_ptr<rdhelper::BCommand> CreateBCommand(const rdhelper::ParticipantIdentifier& target) const = 0;

    bool IsValid() const { return m_valid; }
    // The author; the zero identifier for a command made here.
    const rdhelper::ParticipantIdentifier& GetSender() const { return m_sender; }
    // Both points of any class; a text's second is (0, 0).
    WhiteboardPoint GetFirstPoint() const { return m_fields.first; }
    WhiteboardPoint GetSecondPoint() const { return m_fields.second; }

    // The draw command of the kind in parameter 2, rebuilt from a received command; empty for the
    // control commands (no parameter 2) and for kinds that draw nothing.
    static std::shared_ptr<IWhiteboardCommand> FromBCommand(const std::shared_ptr<const rdhelper::BCommand>& received);

    // Every member a command class may have; each class uses its own share of them.
    struct Fields {
        WhiteboardPoint first;
        WhiteboardPoint second;
        int32_t phase = PhaseContinue;
        int32_t color = 0;
        int32_t secondaryColor = 0;
        int32_t thickness = 0;
        int32_t font = 0;
        int32_t fontSize = 0;
        bool parity = false;
        std::wstring text;
    };
    // How one class travels: its tool number, its points, the parameters it carries and its
    // defaults for what a received command lacks.
    struct Layout {
        const char* name;
        int32_t tool;
        std::size_t points;
        uint32_t params; // bit n: parameter n
        Fields defaults;
    };

protected:
    explicit IWhiteboardCommand(Fields fields) : m_fields(std::move(fields)) {}
    IWhiteboardCommand(const Layout& layout, const std::shared_ptr<const rdhelper::BCommand>& received);

    // The common head of every whiteboard command: type 60 to `target`, with the format version.
    std::shared_ptr<rdhelper::BCommand> CreateBaseBCommand(const rdhelper::ParticipantIdentifier& target) const;
    std::shared_ptr<rdhelper::BCommand> CreateLayoutBCommand(const Layout& layout,
                                                             const rdhelper::ParticipantIdentifier& target) const;

    Fields m_fields;

private:
    void Read(const Layout& layout, const rdhelper::BCommand& received);

    rdhelper::ParticipantIdentifier m_sender;
    bool m_valid = true;
};

// A freehand stroke of the pen (and, as CDrawMarkerCommand, of the highlighter).
class CDrawLineCommand final : public IWhiteboardCommand {
public:
    CDrawLineCommand(int32_t phase, WhiteboardPoint start, WhiteboardPoint end, int32_t color, int32_t thickness);
    explicit CDrawLineCommand(const std::shared_ptr<const rdhelper::BCommand>& received);
    int32_t GetCommandType() const override { return TypeLine; }
    std::shared_ptr<rdhelper::BCommand> CreateBCommand(const rdhelper::ParticipantIdentifier& target) const override;

    WhiteboardPoint GetStartPoint() const { return m_fields.first; }
    WhiteboardPoint GetEndPoint() const { return m_fields.second; }
    int32_t GetPhase() const { return m_fields.phase; }
    int32_t GetColor() const { return m_fields.color; }
    int32_t GetThickness() const { return m_fields.thickness; }
};

class CDrawMarkerCommand final : public IWhiteboardCommand {
public:
    CDrawMarkerCommand(int32_t phase, WhiteboardPoint start, WhiteboardPoint end, int32_t color, int32_t thickness);
    explicit CDrawMarkerCommand(const std::shared_ptr<const rdhelper::BCommand>& received);
    int32_t GetCommandType() const override { return TypeMarker; }
    std::shared_ptr<rdhelper::BCommand> CreateBCommand(const rdhelper::ParticipantIdentifier& target) const override;

    WhiteboardPoint GetStartPoint() const { return m_fields.first; }
    WhiteboardPoint GetEndPoint() const { return m_fields.second; }
    int32_t GetPhase() const { return m_fields.phase; }
    int32_t GetColor() const { return m_fields.color; }
    int32_t GetThickness() const { return m_fields.thickness; }
};

class CEraserCommand final : public IWhiteboardCommand {
public:
    CEraserCommand(int32_t phase, WhiteboardPoint start, WhiteboardPoint end, int32_t thickness);
    explicit CEraserCommand(const std::shared_ptr<const rdhelper::BCommand>& received);
    int32_t GetCommandType() const override { return TypeEraser; }
    std::shared_ptr<rdhelper::BCommand> CreateBCommand(const rdhelper::ParticipantIdentifier& target) const override;

    int32_t GetPhase() const { return m_fields.phase; }
    WhiteboardPoint GetStartPoint() const { return m_fields.first; }
    WhiteboardPoint GetEndPoint() const { return m_fields.second; }
    int32_t GetThickness() const { return m_fields.thickness; }
};

// A rectangle spanned by two corners (and, as CDrawEllipseCommand, the ellipse inside it). The
// primary colour fills it (-1: unfilled), the secondary one draws its outline.
class CDrawRectCommand final : public IWhiteboardCommand {
public:
    CDrawRectCommand(WhiteboardPoint start, WhiteboardPoint end, int32_t primaryColor, int32_t secondaryColor,
                     int32_t thickness, int32_t phase);
    explicit CDrawRectCommand(const std::shared_ptr<const rdhelper::BCommand>& received);
    int32_t GetCommandType() const override { return TypeRect; }
    std::shared_ptr<rdhelper::BCommand> CreateBCommand(const rdhelper::ParticipantIdentifier& target) const override;

    WhiteboardPoint GetStartPoint() const { return m_fields.first; }
    WhiteboardPoint GetEndPoint() const { return m_fields.second; }
    int32_t GetPrimaryColor() const { return m_fields.color; }
    int32_t GetSecondaryColor() const { return m_fields.secondaryColor; }
    int32_t GetThickness() const { return m_fields.thickness; }
    int32_t GetPhase() const { return m_fields.phase; }
};

class CDrawEllipseCommand final : public IWhiteboardCommand {
public:
    CDrawEllipseCommand(WhiteboardPoint start, WhiteboardPoint end, int32_t primaryColor, int32_t secondaryColor,
                        int32_t thickness, int32_t phase);
    explicit CDrawEllipseCommand(const std::shared_ptr<const rdhelper::BCommand>& received);
    int32_t GetCommandType() const override { return TypeEllipse; }
    std::shared_ptr<rdhelper::BCommand> CreateBCommand(const rdhelper::ParticipantIdentifier& target) const override;

    WhiteboardPoint GetStartPoint() const { return m_fields.first; }
    WhiteboardPoint GetEndPoint() const { return m_fields.second; }
    int32_t GetPrimaryColor() const { return m_fields.color; }
    int32_t GetSecondaryColor() const { return m_fields.secondaryColor; }
    int32_t GetThickness() const { return m_fields.thickness; }
    int32_t GetPhase() const { return m_fields.phase; }
};

// Typed text at a point; `text` is all of it typed so far. The parity flips with every command.
class CDrawTextCommand final : public IWhiteboardCommand {
public:
    CDrawTextCommand(WhiteboardPoint position, std::wstring text, int32_t font, int32_t fontSize, int32_t color,
                     int32_t phase, bool parity);
    explicit CDrawTextCommand(const std::shared_ptr<const rdhelper::BCommand>& received);
    int32_t GetCommandType() const override { return TypeText; }
    std::shared_ptr<rdhelper::BCommand> CreateBCommand(const rdhelper::ParticipantIdentifier& target) const override;

    WhiteboardPoint GetPosition() const { return m_fields.first; }
    int32_t GetColor() const { return m_fields.color; }
    int32_t GetPhase() const { return m_fields.phase; }
    int32_t GetFont() const { return m_fields.font; }
    int32_t GetFontSize() const { return m_fields.fontSize; }
    const std::wstring& GetText() const { return m_fields.text; }
    bool GetParity() const { return m_fields.parity; }
};

// Typed text in a bubble centred at the anchor, its tail pointing to the end point.
class CDrawTextBubbleCommand final : public IWhiteboardCommand {
public:
    CDrawTextBubbleCommand(WhiteboardPoint anchor, WhiteboardPoint end, std::wstring text, int32_t font,
                           int32_t fontSize, int32_t color, int32_t phase, bool parity);
    explicit CDrawTextBubbleCommand(const std::shared_ptr<const rdhelper::BCommand>& received);
    int32_t GetCommandType() const override { return TypeTextBubble; }
    std::shared_ptr<rdhelper::BCommand> CreateBCommand(const rdhelper::ParticipantIdentifier& target) const override;

    WhiteboardPoint GetAnchorPoint() const { return m_fields.first; }
    WhiteboardPoint GetEndPoint() const { return m_fields.second; }
    int32_t GetColor() const { return m_fields.color; }
    int32_t GetPhase() const { return m_fields.phase; }
    int32_t GetFont() const { return m_fields.font; }
    int32_t GetFontSize() const { return m_fields.fontSize; }
    const std::wstring& GetText() const { return m_fields.text; }
    bool GetParity() const { return m_fields.parity; }
};

} // namespace rdgui
