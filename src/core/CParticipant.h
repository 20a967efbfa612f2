// A session or meeting participant as participant commands (type 4) carry it: identifier, roles,
// name, account, rights and meeting capabilities. The participant managers hand out copies and
// share records between threads; every access goes through the record's own lock.
#pragma once

#include "core/ParticipantIdentifier.h"

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace rdhelper {

class BCommand;

class CParticipant {
public:
    // Role bits; several may be set.
    enum Role : uint32_t {
        RoleNone = 0,
        RolePresenter = 1,
        RoleSpectator = 2,
        RoleOrganizer = 4,
    };

    // Only commands of this type carry a participant.
    static constexpr uint8_t CommandType = 4;
    static constexpr uint8_t ParamId = 1;              // 8 bytes
    static constexpr uint8_t ParamRoles = 100;         // 4
    static constexpr uint8_t ParamName = 101;          // text
    static constexpr uint8_t ParamElevated = 102;      // 1
    static constexpr uint8_t ParamLevel = 104;         // 4
    static constexpr uint8_t ParamEntries = 105;       // 8 per entry
    static constexpr uint8_t ParamMeetingVersion = 106; // 4
    static constexpr uint8_t ParamAccountId = 107;     // 4, only when known
    static constexpr uint8_t ParamPictureBaseUrl = 108; // bytes, no terminator

    CParticipant(const ParticipantIdentifier& id, uint32_t roles, std::wstring name, std::optional<uint32_t> accountId,
                 bool elevated, uint32_t level, std::vector<uint64_t> entries, uint32_t meetingVersion,
                 std::string pictureBaseUrl);
    explicit CParticipant(const ParticipantIdentifier& id);
    explicit CParticipant(const BCommand& command);
    CParticipant(const CParticipant& other);
    CParticipant& operator=(const CParticipant& other);
    virtual ~CParticipant() = default;

    // Roles become Spectator first; the other fields change only for a participant command and
    // only where the command has a value.
    void ReadFromCommand(const BCommand& command);
    // False, writing nothing, for a command of another type than 4.
    bool AddToCommand(BCommand& command) const;

    ParticipantIdentifier GetId() const;
    std::wstring GetName() const;
    uint32_t GetRoles() const;
    std::optional<uint32_t> GetAccountId() const;
    bool GetElevated() const;
    uint32_t GetLevel() const;
    std::string GetPictureBaseUrl() const;
    // The account's name (narrow); participant commands of type 4 do not carry it.
    std::string GetAccountName() const;

    void SetName(const std::wstring& name);
    void SetRoles(uint32_t roles);
    void SetAccountId(uint32_t accountId);
    void SetElevated(bool elevated);
    void SetLevel(uint32_t level);
    void SetPictureBaseUrl(const std::string& url);
    void SetAccountName(const std::string& accountName);
    void SetEntries(std::vector<uint64_t> entries);
    std::vector<uint64_t> GetEntries() const;
    uint32_t GetMeetingVersion() const;
    void SetMeetingVersion(uint32_t meetingVersion);
    void SetPresenter(bool presenter);
    void SetOrganizer(bool organizer);

    bool IsPresenter() const;
    bool IsOrganizer() const;
    bool HasAnyRole(uint32_t mask) const;
    bool HasValidId() const;
    // The entry at `index` for 0 < index < number of entries, else 0.
    uint64_t GetEntry(int32_t index) const;
    bool MatchesMeetingVersion(uint32_t flags) const;

    // 1 Presenter, else 2 Spectator, else 3 Organizer, else 0.
    static int32_t RoleIndex(uint32_t roles);

private:
    void SetRoleBit(uint32_t bit, bool set);

    mutable std::shared_mutex m_lock;
    ParticipantIdentifier m_id;
    uint32_t m_roles = RoleNone;
    std::wstring m_name;
    std::optional<uint32_t> m_accountId;
    bool m_elevated = false;
    uint32_t m_level = 0;
    std::vector<uint64_t> m_entries;
    uint32_t m_meetingVersion = 0;
    std::string m_pictureBaseUrl;
    std::string m_accountName;
};

// "Presenter", "Spectator", "Organizer" for the set bits, in that order, joined by ", ", each
// with "Role_" in front when `withPrefix` is set; "Unknown" (or "Role_Unknown") for none.
std::wstring ParticipantRoleName(uint32_t roles, bool withPrefix);

} // namespace rdhelper
