// What the whiteboard renderer draws into: the overlay view, which keeps one drawing in progress
// per participant key, and the whiteboard mediator, which converts whiteboard points and names
// participants. The Qt overlay implements the view; tests record the calls.
#pragma once

#include "core/ParticipantIdentifier.h"
#include "ui/sessionwidgets/WhiteboardCommands.h"

#include <cstdint>
#include <optional>
#include <string>

namespace rdgui {

// A point in the overlay window's coordinates.
struct OverlayPoint {
    double x = 0;
    double y = 0;
    bool operator==(const OverlayPoint&) const = default;
};

// 0xAARRGGBB; empty for no colour (an unfilled shape).
using OverlayColor = std::optional<uint32_t>;

// A family name of the tables, or empty for the system font, at a size in points.
struct OverlayFont {
    std::wstring family;
    double size = 0;
    bool operator==(const OverlayFont&) const = default;
};

class IWhiteboardOverlayView {
public:
    virtual ~IWhiteboardOverlayView() = default;

    virtual void StartPathWithPoint(OverlayPoint point, double lineWidth, OverlayColor color,
                                    const std::wstring& participant, bool erase) = 0;
    // False when the participant has no path open.
    virtual bool AppendToPathWithPoint(OverlayPoint point, const std::wstring& participant) = 0;
    virtual void EndPathWithPoint(OverlayPoint point, const std::wstring& participant) = 0;

    virtual void StartRectangleWithPoint(OverlayPoint point, double lineWidth, OverlayColor lineColor,
                                         OverlayColor fillColor, const std::wstring& participant) = 0;
    virtual void ChangeRectangleWithPoint(OverlayPoint point, OverlayPoint startPoint,
                                          const std::wstring& participant) = 0;
    virtual void EndRectangleWithParticipantIdentifier(const std::wstring& participant) = 0;

    virtual void StartEllipseWithPoint(OverlayPoint point, double lineWidth, OverlayColor lineColor,
                                       OverlayColor fillColor, const std::wstring& participant) = 0;
    virtual void ChangeEllipseWithPoint(OverlayPoint point, OverlayPoint startPoint,
                                        const std::wstring& participant) = 0;
    virtual void EndEllipseWithParticipantIdentifier(const std::wstring& participant) = 0;

    virtual void StartTextAtPoint(OverlayPoint point, const OverlayFont& font, OverlayColor color,
                                  const std::wstring& participant) = 0;
    // Sets the whole text of the participant's open text; false when none is open.
    virtual bool AppendText(const std::wstring& text, const std::wstring& participant) = 0;
    virtual void EndTextWithParticipantIdentifier(const std::wstring& participant) = 0;

    virtual void StartTextBubbleAtPoint(OverlayPoint point, const OverlayFont& font, OverlayColor color,
                                        const std::wstring& participant) = 0;
    virtual bool AppendTextToBubble(const std::wstring& text, const std::wstring& participant) = 0;
    virtual void EndTextBubbleAtPoint(OverlayPoint point, const std::wstring& participant) = 0;
};

class IWhiteboardMediator {
public:
    virtual ~IWhiteboardMediator() = default;

    // Null while there is no overlay.
    virtual IWhiteboardOverlayView* OverlayView() = 0;
    virtual OverlayPoint ConvertPointToOverlay(WhiteboardPoint point) = 0;
    // The key under which the overlay keeps that participant's drawing in progress.
    virtual std::wstring ParticipantIdentifierToString(const rdhelper::ParticipantIdentifier& participant) = 0;
};

// What the whiteboard hands every command to, local or received.
class ICommandRenderer {
public:
    virtual ~ICommandRenderer() = default;
    // A null or invalid command draws nothing.
    virtual void Render(const std::shared_ptr<const IWhiteboardCommand>& command) = 0;
    // The generator has just begun a new text.
    virtual void OnTextStarted() = 0;
};

} // namespace rdgui
