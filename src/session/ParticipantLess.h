// The display order of a session's participants: presenters (flag bit 1) first and equal among
// themselves, then by the flags word as a signed number, larger first, and equal words by name in
// the collation the comparison holds. The participant manager and the chat panel sort with it.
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

// True when a is shown before b.
bool CompareParticipantsForDisplay(const StringCompare& nameLess, const ParticipantSortKey& a,
                                   const ParticipantSortKey& b);

// The process's shared name comparer: mode Less by the native locale, built on first use.
const StringCompare& MakeNameLessComparer();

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
