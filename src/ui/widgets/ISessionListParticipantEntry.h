// One row of a session's session list, as the list and its row views see it: what the row shows
// (name, account, remote-control and audio states, which menu items appear) and the actions its
// menu carries out. The kinds are the partner of a two-party session and the participants of a
// meeting (the own row and the others).
#pragma once

#include "core/CParticipant.h"
#include "core/ParticipantIdentifier.h"

#include <cstdint>
#include <memory>
#include <string>

namespace rdgui {

class CServerClientBaseGUI;

class ISessionListParticipantEntry {
public:
    using SessionWeak = std::weak_ptr<CServerClientBaseGUI>;

    // Answers of the three-state queries.
    enum TriState : uint32_t { kShownOn = 0, kShownOff = 1, kNotShown = 2 };
    enum EntryKind : uint32_t { kKindParticipant = 0, kKindMyself = 1, kKindPartner = 2 };
    // The right kinds the rows change, always by their "may" bit.
    static constexpr uint32_t kRightBit = 2;
    static constexpr uint32_t kRightAudio = 3;
    static constexpr uint32_t kRightVideo = 4;
    static constexpr uint32_t kRightChat = 5;
    static constexpr uint32_t kRightPoint = 8;
    static constexpr uint32_t kRightDraw = 10;
    static constexpr uint32_t kRightFiles = 11;
    // Roles a row nominates.
    static constexpr uint32_t kRolePresenter = 1;
    static constexpr uint32_t kRoleOrganizer = 4;

    virtual ~ISessionListParticipantEntry() = default;

    virtual rdhelper::ParticipantIdentifier GetParticipantIdentifier() const = 0;
    virtual bool HasRoleEntry(uint32_t index) const = 0;
    virtual bool IsVisible() const = 0;
    virtual std::wstring GetDisplayName() const = 0;
    virtual rdhelper::CParticipant GetParticipant() const = 0;
    virtual uint32_t GetChatState(uint32_t action) const = 0;
    virtual bool CanChangeRights(uint32_t group) const = 0;
    virtual uint32_t GetRemoteControlState() const = 0;
    virtual bool HasRights(uint32_t kind, uint32_t bits) const = 0;
    virtual bool CanClose() const = 0;
    virtual bool CanChangeDirection() const = 0;
    virtual bool CanInvite() const = 0;
    virtual bool CanChangeVisibility() const = 0;
    virtual void SetRights(uint32_t kind, uint32_t bits, bool grant) = 0;
    virtual void NominateOrganizer() = 0;
    virtual void ChangePresenter() = 0;
    virtual void Close() = 0;
    virtual void SetRemoteControl(bool enable) = 0;
    virtual void OpenChat() = 0;
    virtual void ShowConnectionInfo() = 0;
    virtual bool CanNominate(uint32_t role) const = 0;
    virtual void SetSession(const SessionWeak& session) = 0;
    virtual SessionWeak GetSession() const = 0;
    virtual bool CanRename() const = 0;
    virtual bool CanShowMeetingPassword() const = 0;
    virtual bool CanShowMeetingId() const = 0;
    virtual bool IsMeetingEntry() const = 0;
    virtual bool CanShowPreferences() const = 0;
    virtual uint32_t GetEntryKind() const = 0;
    virtual void AddContact() = 0;
    virtual bool CanAddContact() const = 0;
    virtual std::wstring GetEditName() const = 0;
    virtual void SetEditName(const std::wstring& name) = 0;
    virtual uint32_t GetAccountId() const = 0;
};

} // namespace rdgui
