// The session-list rows of a meeting: the common base of its participants, the own row and the row
// of every other participant. They answer from the session's participant manager and carry out
// rights, roles, renaming, removal, remote control and the presenter hand-over, whose commands are
// logged with "DC: ".
#pragma once

#include "session/CRDMessageBoxHandler.h"
#include "ui/widgets/SessionListParticipantEntryBase.h"

namespace rdshared {
class CPseudoSocket;
}

namespace rdgui {

class CSessionListMeetingParticipantEntry : public SessionListParticipantEntryBase {
public:
    // Presenter hand-over: the service's command when no one presents (type 9, class 2) and the
    // hand-over between participants (type 18, class 6).
    static constexpr uint8_t kTypeNoPresenter = 9;
    static constexpr uint8_t kTypeHandover = 18;
    static constexpr uint8_t kParamNoPresenter = 2;
    static constexpr uint32_t kNoPresenterValue = 4;
    static constexpr uint8_t kParamHandoverTo = 100;
    static constexpr uint8_t kParamHandoverZero = 4;
    static constexpr uint8_t kParamHandoverFrom = 2;
    // The confirmation request to a participant (type 22, class 4) and its question.
    static constexpr uint8_t kTypeConfirmationRequest = 22;
    static constexpr uint8_t kParamQuestion = 1;
    static constexpr uint32_t kQuestionPresenter = 7;
    static constexpr uint8_t kParamQuestionFrom = 3;
    static constexpr uint8_t kParamQuestionTimeout = 5;
    // Remote control given or taken (type 19, class 4): 0 grants, 1 withdraws.
    static constexpr uint8_t kTypeRemoteControl = 19;
    static constexpr uint8_t kParamRemoteControl = 0;
    // The stream kind of a participant's screen, and the permission modes set on it.
    static constexpr uint32_t kScreenStream = 5;
    static constexpr uint32_t kPermitNobody = 0;
    static constexpr uint32_t kPermitSelf = 2;
    static constexpr uint32_t kPermitListed = 4;
    // Per-participant options: the meeting ID and the password are shown.
    static constexpr uint32_t kOptionShowMeetingId = 4;
    static constexpr uint32_t kOptionShowPassword = 5;
    static constexpr uint32_t kOptionMayPresent = 6;
    static constexpr uint32_t kRoleFlagNoOrganizer = 7;

    CSessionListMeetingParticipantEntry(SessionWeak session, const rdhelper::ParticipantIdentifier& participant);

    rdhelper::ParticipantIdentifier GetParticipantIdentifier() const override { return m_participant; }
    bool HasRoleEntry(uint32_t index) const override;
    std::wstring GetDisplayName() const override;
    std::wstring GetEditName() const override;
    bool HasRights(uint32_t kind, uint32_t bits) const override;
    void SetRights(uint32_t kind, uint32_t bits, bool grant) override;
    bool CanClose() const override;
    void Close() override;
    void SetEditName(const std::wstring& name) override;
    bool CanShowPreferences() const override;
    bool CanChangeDirection() const override { return false; }
    bool CanRename() const override { return false; }
    bool CanShowMeetingPassword() const override { return false; }
    bool CanShowMeetingId() const override { return false; }
    bool IsMeetingEntry() const override { return true; }
    uint32_t GetEntryKind() const override { return kKindParticipant; }
    void NominateOrganizer() override {}
    void SetRemoteControl(bool) override {}

    // The role-list key of an index 1 to 26; 0 for none.
    static uint32_t RoleKeyOf(uint32_t index);

protected:
    // Sets the participant's state to 1 when the own participant starts presenting by itself.
    void CheckPresenterAutoStart() const;
    // Whether the participant may be made presenter (its option, unless either's record forbids).
    static bool MayBecomePresenter(const rdshared::CParticipantManager& manager, const rdhelper::ParticipantIdentifier& id);

    const rdhelper::ParticipantIdentifier m_participant;
};

class CSessionListMyselfParticipantEntry : public CSessionListMeetingParticipantEntry {
public:
    using CSessionListMeetingParticipantEntry::CSessionListMeetingParticipantEntry;

    bool IsVisible() const override;
    uint32_t GetEntryKind() const override { return kKindMyself; }
    uint32_t GetChatState(uint32_t) const override { return kNotShown; }
    uint32_t GetRemoteControlState() const override { return kNotShown; }
    bool CanRename() const override { return true; }
    bool CanChangeRights(uint32_t group) const override;
    bool CanInvite() const override;
    bool CanChangeVisibility() const override;
    bool CanShowMeetingPassword() const override;
    bool CanShowMeetingId() const override;
    bool CanNominate(uint32_t role) const override;
    void SetEditName(const std::wstring& name) override;
    void ChangePresenter() override;
    void OpenChat() override {}
};

// Its boxes are the plain handler's: the interface's own handler alone holds the other processes'
// box handlers.
class CSessionListPartnerParticipantEntry : public CSessionListMeetingParticipantEntry,
                                            public rdshared::CRDMessageBoxHandler {
public:
    CSessionListPartnerParticipantEntry(SessionWeak session, const rdhelper::ParticipantIdentifier& participant,
                                        const rdhelper::ParticipantIdentifier& me);

    bool IsVisible() const override;
    uint32_t GetChatState(uint32_t action) const override;
    bool CanChangeRights(uint32_t group) const override;
    uint32_t GetRemoteControlState() const override;
    void SetRemoteControl(bool enable) override;
    void OpenChat() override;
    bool CanNominate(uint32_t role) const override;
    bool CanRename() const override;
    bool CanInvite() const override { return false; }
    bool CanChangeVisibility() const override { return false; }
    void NominateOrganizer() override;
    void ChangePresenter() override;

protected:
    // The pseudo socket that reaches the participant, through the sessions of either side.
    virtual std::shared_ptr<rdshared::CPseudoSocket> FindParticipantSocket(const rdhelper::ParticipantIdentifier& id) const;

private:
    void SetRemoteControlForParticipant(bool grant);

    const rdhelper::ParticipantIdentifier m_me;
};

} // namespace rdgui
