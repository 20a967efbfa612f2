// The video widget of a session's side panel, as the frame sinks reach it: a tile per sending
// participant that shows the partner's decoded pictures. The widget framework implements it.
#pragma once

#include "gui/remote/IRDWidget.h"

#include <cstdint>
#include <memory>

namespace rdmultimedia {
class CVideoFrame;
class IVideoCodec;
} // namespace rdmultimedia

namespace rdgui {

class IRDWidgetVideo : public IRDWidget {
public:
    static constexpr uint32_t kType = 8;

    // Called on the receiving channel's thread; the frame is valid only during the call.
    virtual void ShowParticipantFrame(const std::shared_ptr<rdmultimedia::CVideoFrame>& frame,
                                      const std::shared_ptr<rdmultimedia::IVideoCodec>& codec,
                                      const std::shared_ptr<CServerClientBaseGUI>& session, uint64_t participant) = 0;
    virtual void AddParticipantTile(uint64_t participant) = 0;
    virtual void RemoveParticipantTile(uint64_t participant) = 0;
    // The user at this computer chose to show its camera to the partner (main thread). A widget
    // that the partner's video opened never starts the camera by itself.
    virtual void StartOwnCamera() = 0;
};

} // namespace rdgui
