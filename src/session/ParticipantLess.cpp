#include "session/ParticipantLess.h"

#include "core/CParticipant.h"

ParticipantSortKey ParticipantSortKey::Of(const rdhelper::CParticipant& participant)
{
    return {participant.GetId(), participant.GetRoles(), participant.GetName()};
}

ParticipantLess::ParticipantLess() : m_collator(StringCompare::Less) {}

ParticipantLess::ParticipantLess(StringCompare collator) : m_collator(std::move(collator)) {}

bool ParticipantLess::operator()(const ParticipantSortKey& a, const ParticipantSortKey& b) const
{
    const bool aPresents = (a.roles & rdhelper::CParticipant::RolePresenter) != 0;
    const bool bPresents = (b.roles & rdhelper::CParticipant::RolePresenter) != 0;
    if (aPresents != bPresents)
        return aPresents;
    if (a.roles != b.roles)
        return a.roles > b.roles;
    return m_collator(a.name, b.name);
}

bool ParticipantLess::operator()(const rdhelper::CParticipant& a, const rdhelper::CParticipant& b) const
{
    return (*this)(ParticipantSortKey::Of(a), ParticipantSortKey::Of(b));
}
