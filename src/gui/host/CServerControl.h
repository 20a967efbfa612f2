// The one host control of the process: what the incoming sessions, the server GUI object, the
// session managers and the widgets reach the host panel through. It answers for the incoming side
// (its sessions, its widgets, closing them) and keeps the participants' pointer markers. Made by
// the first GetInstance and kept until the process ends; ServerControlPanel is the concrete form.
#pragma once

#include "core/ParticipantIdentifier.h"
#include "gui/remote/CControlBase.h"
#include "ipc/IpcCommandHandlerBase.h"

#include <boost/signals2/connection.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdgui {

class CMarker;

class CServerControl : public rdinterprocessbase::IpcCommandHandlerBase, public CControlBase {
public:
    static constexpr const char* kControlName = "ServerControl";
    static constexpr const wchar_t* kNameKey = L"IDS_SERVER_CONTROL_NAME";

    // Makes the control on first use (registered for its IPC commands, its panel made on the main
    // thread); every call runs OnInstanceRequested. Any thread.
    static std::shared_ptr<CServerControl> GetInstance();
    // Never makes one: empty until GetInstance has run.
    static std::shared_ptr<CServerControl> GetInstanceIfCreated();

    // Makes the panel on the main thread and waits for it; before the main loop's first turn,
    // when no wait can succeed, the panel is made as the loop starts instead.
    void MakePanel();

    ~CServerControl() override;

    // The widget manager makes the widget for the incoming side on the main thread and waits.
    std::shared_ptr<IRDWidget> GetOrCreateWidget(uint32_t type, uint8_t a, uint8_t b, uint8_t c) override;
    virtual void SetConnectionMode(int mode);
    // The first incoming session (lowest ID).
    std::shared_ptr<CServerClientBaseGUI> GetSession() override;
    std::wstring GetName() override;
    bool HasSessionId(uint32_t sessionId) override;
    virtual void OnInstanceRequested() {}
    // Ends every incoming session; endMeeting ends a meeting for everyone.
    void CloseSessions(bool endMeeting) override;

    // The participant's marker, made on the main thread when there is none (the caller waits);
    // empty when it could not be made.
    std::shared_ptr<CMarker> GetMarker(const rdhelper::ParticipantIdentifier& participant);
    // Main thread. An existing marker stays.
    void CreateMarker(const rdhelper::ParticipantIdentifier& participant);
    // In participant order.
    std::vector<std::shared_ptr<CMarker>> GetMarkers() const;
    // A participant that left takes its marker along.
    void DropMarker(const rdhelper::ParticipantIdentifier& participant);
    // Passes the value to each widget on the panel.
    void NotifyServerControlEntries(bool value);
    // From now on the hub's participant-removed events drop the participants' markers.
    void FollowParticipantRemovals();

protected:
    CServerControl();

private:
    std::shared_ptr<CMarker> FindMarker(const rdhelper::ParticipantIdentifier& participant) const;

    mutable std::mutex m_markersLock;
    std::map<rdhelper::ParticipantIdentifier, std::shared_ptr<CMarker>> m_markers;
    boost::signals2::scoped_connection m_participantRemoved;
};

} // namespace rdgui
