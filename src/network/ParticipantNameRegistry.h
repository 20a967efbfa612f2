// Keeps the names in a session's participant list apart: before a participant is added, a name
// that another participant already shows gets a number in parentheses, counted up until it is free,
// and never more than 50 characters. Names handed out stay reserved until their addition is done
// (Forget), so that two additions at the same time cannot pick the same one.
#pragma once

#include "core/ParticipantIdentifier.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace rdhelper {
class BCommand;
class CParticipant;
} // namespace rdhelper

namespace rdnetwork {

class ParticipantNameRegistry {
public:
    // Parameters of the participant command.
    static constexpr uint8_t kParamIdentifier = 120; // 8 bytes
    static constexpr uint8_t kParamName = 124;       // wide string
    static constexpr std::size_t kMaxNameLength = 50;

    // Makes the command's name unique among `participants` (read under the participant manager's
    // lock, which is not taken here) and the names reserved here, writes it back into the command
    // when it changed, reserves it for the command's participant and returns it. An empty name is
    // returned as it is and reserves nothing.
    std::wstring MakeUniqueName(rdhelper::BCommand& command, const std::vector<rdhelper::CParticipant>& participants);
    // The participant's addition is done: its name is in the list now.
    void Forget(const rdhelper::ParticipantIdentifier& participant);

    // The next candidate after `name`: "Anna" gives "Anna (1)", "Anna (1)" gives "Anna (2)".
    static std::wstring NextName(const std::wstring& name);
    std::size_t ReservedCount() const;

private:
    bool IsUniqueName(const rdhelper::ParticipantIdentifier& participant, const std::wstring& name,
                      const std::vector<rdhelper::CParticipant>& participants) const;

    mutable std::mutex m_lock;
    std::map<rdhelper::ParticipantIdentifier, std::wstring> m_names;
};

} // namespace rdnetwork
