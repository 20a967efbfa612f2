// An ordered list of participant identifiers without duplicates, with a tag the user of the list
// gives its meaning (the chat widget's recipient kind).
#pragma once

#include "core/ParticipantIdentifier.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rdclientbase {

class ParticipantIdentifierList {
public:
    using ParticipantIdentifier = rdhelper::ParticipantIdentifier;

    explicit ParticipantIdentifierList(int32_t tag = 0) : m_tag(tag) {}

    // Appends the identifier unless it is listed; true when it was appended.
    bool Add(const ParticipantIdentifier& id)
    {
        if (Contains(id))
            return false;
        m_ids.push_back(id);
        return true;
    }
    bool Contains(const ParticipantIdentifier& id) const { return std::find(m_ids.begin(), m_ids.end(), id) != m_ids.end(); }
    int32_t GetTag() const { return m_tag; }
    std::size_t GetCount() const { return m_ids.size(); }
    bool IsEmpty() const { return m_ids.empty(); }
    const std::vector<ParticipantIdentifier>& Identifiers() const { return m_ids; }
    bool operator==(const ParticipantIdentifierList&) const = default;

private:
    int32_t m_tag;
    std::vector<ParticipantIdentifier> m_ids;
};

} // namespace rdclientbase
