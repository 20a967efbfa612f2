// The session-list row of the partner of a two-party session (remote control, file transfer), on
// either side. Its own action is the change of direction started from the list; the wait boxes it
// opens close with it.
#pragma once

#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "ui/widgets/SessionListParticipantEntryBase.h"

namespace rdgui {

class CSessionListPartnerEntry : public SessionListParticipantEntryBase, public CRDMessageBoxHandlerGUI {
public:
    // The questions of a change of direction asked of the partner: with and without a wait.
    static constexpr uint32_t kQuestionDirectionChange = 3;
    static constexpr uint32_t kQuestionDirectionChangeNoWait = 10;
    static constexpr uint32_t kBoxCategory = 2;

    CSessionListPartnerEntry(SessionWeak session, const rdhelper::ParticipantIdentifier& partner);

    rdhelper::ParticipantIdentifier GetParticipantIdentifier() const override { return m_partner; }
    bool HasRoleEntry(uint32_t) const override { return false; }
    bool IsVisible() const override;
    std::wstring GetDisplayName() const override;
    uint32_t GetChatState(uint32_t action) const override;
    bool CanChangeRights(uint32_t) const override { return false; }
    uint32_t GetRemoteControlState() const override;
    bool HasRights(uint32_t, uint32_t) const override { return false; }
    bool CanClose() const override;
    bool CanChangeDirection() const override;
    bool CanInvite() const override;
    bool CanChangeVisibility() const override { return false; }
    void SetRights(uint32_t, uint32_t, bool) override {}
    void NominateOrganizer() override;
    void ChangePresenter() override;
    void Close() override;
    void SetRemoteControl(bool enable) override;
    void OpenChat() override;
    bool CanNominate(uint32_t) const override { return false; }
    bool CanRename() const override { return false; }
    bool CanShowMeetingPassword() const override { return false; }
    bool CanShowMeetingId() const override { return false; }
    bool IsMeetingEntry() const override { return false; }
    bool CanShowPreferences() const override;
    uint32_t GetEntryKind() const override { return kKindPartner; }
    std::wstring GetEditName() const override { return {}; }
    void SetEditName(const std::wstring&) override {}

private:
    bool ChangePresenterWithNonMeetingClient();
    bool StartDirectionChangeAsHost(const std::shared_ptr<CServerClientBaseGUI>& session);
    bool HasOpenBoxFor(uint32_t sessionId);

    const rdhelper::ParticipantIdentifier m_partner;
};

} // namespace rdgui
