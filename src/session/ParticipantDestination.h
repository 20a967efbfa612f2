// A group of participants that something is addressed to (a role query's answer, a private
// stream's target, a chat message's recipients), and the parameter form in which a set of
// participant identifiers travels inside a BCommand.
#pragma once

#include "core/BCommand.h"
#include "core/ParticipantIdentifier.h"

#include <cstdint>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace rdclientbase {

class ParticipantDestination {
public:
    enum Kind : uint32_t {
        KindList = 0,
        KindAllParticipants = 1,
        KindAllOrganizers = 2,
        KindListedParticipants = 3,
    };

    explicit ParticipantDestination(uint32_t kind = KindList) : m_kind(kind) {}

    // False, changing nothing, when the identifier is listed already; else appends it.
    bool Add(const rdhelper::ParticipantIdentifier& id);
    bool Contains(const rdhelper::ParticipantIdentifier& id) const;
    // In the order they were added.
    std::vector<rdhelper::ParticipantIdentifier> GetIdentifiers() const { return m_identifiers; }
    uint32_t GetKind() const { return m_kind; }
    unsigned GetCount() const { return unsigned(m_identifiers.size()); }

private:
    uint32_t m_kind;
    std::vector<rdhelper::ParticipantIdentifier> m_identifiers;
};

using ParticipantIdentifierSet = std::set<rdhelper::ParticipantIdentifier>;

// The elements back to back, each as a 4-byte little-endian length and its bytes; an empty range
// writes no parameter at all.
template <class Range, class Converter>
void SetParamVector(rdhelper::BCommand& command, uint8_t id, const Range& elements, Converter&& convert)
{
    command.AddParamVector(id, elements, std::forward<Converter>(convert));
}

// The elements of the parameter, duplicates dropped, and the number of bytes read (0 when the
// parameter is absent). Throws rdhelper::CException on a malformed list: an element length that
// cannot be read, or one beyond the parameter's end.
template <class Converter>
auto GetParamVector(const rdhelper::BCommand& command, uint8_t id, Converter&& convert)
{
    using Element = std::decay_t<std::invoke_result_t<Converter&, const rdhelper::ByteArrayTuple&>>;
    rdhelper::ParamResult<std::set<Element>> result;
    const auto list = command.GetParamVector(id, std::forward<Converter>(convert));
    result.length = list.length;
    result.value.insert(list.value.begin(), list.value.end());
    return result;
}

// Identifier sets: 12 bytes an element (the length 8 and the identifier's buffer form); an element
// that is not 8 bytes long reads as the invalid identifier.
void SetParticipantSetParam(rdhelper::BCommand& command, uint8_t id, const ParticipantIdentifierSet& participants);
ParticipantIdentifierSet GetParticipantSetParam(const rdhelper::BCommand& command, uint8_t id);

// "low:high", for log lines.
std::wstring ParticipantIdentifierText(const rdhelper::ParticipantIdentifier& id);

} // namespace rdclientbase
