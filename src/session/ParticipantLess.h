// The display order of a session's participants: presenters first, then by the role bits as a
// number, larger first, and equal roles by name in the collation the comparison holds.
#pragma once

#include "core/ParticipantIdentifier.h"
#include "session/StringCompare.h"

#include <cstdint>
#include <string>

namespace rdhelper {
class CParticipant;
}

// What the order reads of a participant, taken once so that a sort locks no record.
struct ParticipantSortKey {
    rdhelper::ParticipantIdentifier id;
    uint32_t roles = 0;
    std::wstring name;

    static ParticipantSortKey Of(const rdhelper::CParticipant& participant);
};

class ParticipantLess {
public:
    // By the native locale's collation.
    ParticipantLess();
    explicit ParticipantLess(StringCompare collator);

    bool operator()(const ParticipantSortKey& a, const ParticipantSortKey& b) const;
    bool operator()(const rdhelper::CParticipant& a, const rdhelper::CParticipant& b) const;

private:
    StringCompare m_collator;
};
