// A view of the instant-support values of one session record: whether this side provides the
// support, the case values the incoming-session announcement carries, and the case as the JSON
// object the management console logs. Made on the stack for one call; owns nothing.
#pragma once

#include <cstdint>
#include <string>

namespace rdhelper {
class BCommand;
}

namespace rdnetwork {

class RDSessionInformation;

class InstantSupportInfo {
public:
    // Announcement parameters: the code number, the flag word, the verifier and the salt.
    static constexpr uint8_t kParamCode = 18;
    static constexpr uint8_t kParamFlags = 19;
    static constexpr uint8_t kParamPasswordVerifier = 20;
    static constexpr uint8_t kParamSalt = 21;

    explicit InstantSupportInfo(const RDSessionInformation& record) : m_Record(&record) {}

    bool IsProvider() const;
    // Nothing for a session that is no instant-support session.
    void AddToAnnouncement(rdhelper::BCommand& command) const;
    // One line of JSON; `extraMembers` is appended as it stands and must be empty or begin with a
    // comma.
    std::string ToConsoleJson(const std::wstring& localSystemUser, const std::string& extraMembers) const;

    // The text as a JSON string in UTF-8 with its quotes; "" when it cannot be converted.
    static std::string QuotedText(const std::wstring& text);

private:
    const RDSessionInformation* m_Record;
};

} // namespace rdnetwork
