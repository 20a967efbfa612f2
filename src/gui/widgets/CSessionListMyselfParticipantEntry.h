// The session list's row of a meeting participant, here only as far as the presenter hand-over
// needs it: the local user's own row asks to become the presenter. The back monitor's start of
// sending and the video widget's screen sharing use it too. The nomination is remembered in the
// setting "ParticipantNominatedAsPresenter" so that only one runs at a time; whoever hears the
// answer resets it.
#pragma once

#include "core/ParticipantIdentifier.h"

#include <memory>

namespace rdgui {

class CServerClientBaseGUI;

class CSessionListMeetingParticipantEntry {
public:
    using ParticipantIdentifier = rdhelper::ParticipantIdentifier;

    CSessionListMeetingParticipantEntry(std::weak_ptr<CServerClientBaseGUI> session, const ParticipantIdentifier& participant);
    virtual ~CSessionListMeetingParticipantEntry() = default;

    ParticipantIdentifier GetParticipantIdentifier() const { return m_participant; }
    std::weak_ptr<CServerClientBaseGUI> GetSession() const { return m_session; }
    void SetSession(std::weak_ptr<CServerClientBaseGUI> session) { m_session = std::move(session); }

    virtual void ChangePresenter() = 0;

    // True when no nomination is pending: the participant is then stored as the nominated one.
    bool CheckAndSetAsPresenterNominatedId(const ParticipantIdentifier& participant) const;

protected:
    // A presenter whose screen is to be shown, or a participant the access control starts
    // presenting automatically, is marked as showing (state value 1) for the meeting.
    void CheckPresenterAutoStart() const;

private:
    std::weak_ptr<CServerClientBaseGUI> m_session;
    const ParticipantIdentifier m_participant;
};

class CSessionListMyselfParticipantEntry : public CSessionListMeetingParticipantEntry {
public:
    // Direction change (session control): 4 asks to take over as presenter while none is.
    static constexpr uint8_t kTypeDirectionChange = 9;
    static constexpr uint8_t kParamDirectionRequest = 2;
    static constexpr uint32_t kRequestTakeOverPresenter = 4;
    // Meeting command: the presenter hands over to the participant of parameter 100.
    static constexpr uint8_t kTypePresenterHandover = 18;
    static constexpr uint8_t kParamHandoverTo = 100;
    static constexpr uint8_t kParamHandoverZero = 4;
    static constexpr uint8_t kParamHandoverFrom = 2;
    static constexpr uint32_t kSendFlags = 1;

    CSessionListMyselfParticipantEntry(std::weak_ptr<CServerClientBaseGUI> session, const ParticipantIdentifier& own)
        : CSessionListMeetingParticipantEntry(std::move(session), own)
    {
    }

    // Become the presenter: asked of the service while there is none, else of the presenter.
    void ChangePresenter() override;
    void BecomePresenter() { ChangePresenter(); }
};

} // namespace rdgui
