// The video widget of a session's side panel, as the frame sinks reach it: a tile per sending
// participant that shows the partner's decoded pictures. The video widget implements it beside its
// widget interface, so the sinks reach it from the manager's widget by a cross cast.
#pragma once

#include <cstdint>
#include <memory>

namespace rdmultimedia {
class CVideoFrame;
class IVideoCodec;
} // namespace rdmultimedia

namespace rdgui {

class CServerClientBaseGUI;

class IRDWidgetVideo {
public:
    static constexpr uint32_t kType = 8;

    virtual ~IRDWidgetVideo() = default;

    // Called on the receiving channel's thread; the frame is valid only during the call.
    virtual void ShowParticipantFrame(const std::shared_ptr<rdmultimedia::CVideoFrame>& frame,
                                      const std::shared_ptr<rdmultimedia::IVideoCodec>& codec,
                                      const std::shared_ptr<CServerClientBaseGUI>& session, uint64_t participant) = 0;
    virtual void AddParticipantTile(uint64_t participant) = 0;
    // The participant's video ended: its tile shows the participant's picture again.
    virtual void StopParticipantVideo(uint64_t participant) = 0;
    // The user at this computer chose to show its camera to the partner (main thread). A widget
    // that the partner's video opened never starts the camera by itself.
    virtual void StartOwnCamera() = 0;
};

} // namespace rdgui
