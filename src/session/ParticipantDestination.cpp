#include "session/ParticipantDestination.h"

#include <algorithm>

namespace rdclientbase {

bool ParticipantDestination::Add(const rdhelper::ParticipantIdentifier& id)
{
    if (Contains(id))
        return false;
    m_identifiers.push_back(id);
    return true;
}

bool ParticipantDestination::Contains(const rdhelper::ParticipantIdentifier& id) const
{
    return std::find(m_identifiers.begin(), m_identifiers.end(), id) != m_identifiers.end();
}

void SetParticipantSetParam(rdhelper::BCommand& command, uint8_t id, const ParticipantIdentifierSet& participants)
{
    SetParamVector(command, id, participants, [](const rdhelper::ParticipantIdentifier& participant) {
        return participant.ToBuffer();
    });
}

ParticipantIdentifierSet GetParticipantSetParam(const rdhelper::BCommand& command, uint8_t id)
{
    return GetParamVector(command, id, [](const rdhelper::ByteArrayTuple& bytes) {
               return rdhelper::ParticipantIdentifier::FromBuffer(bytes);
           }).value;
}

std::wstring ParticipantIdentifierText(const rdhelper::ParticipantIdentifier& id)
{
    return std::to_wstring(id.GetLow()) + L":" + std::to_wstring(id.GetHigh());
}

} // namespace rdclientbase
