#include "session/ParticipantLess.h"

#include "core/CParticipant.h"

ParticipantSortKey ParticipantSortKey::Of(const rdhelper::CParticipant& participant)
{
    return {participant.GetId(), participant.GetRoles(), participant.GetName()};
}

ParticipantLess::ParticipantLess() : m_collator(StringCompare::Less) {}

ParticipantLess::ParticipantLess(StringCompare collator) : m_collator(std::move(collator)) {}

bool CompareParticipantsForDisplay(const StringCompare& nameLess, const ParticipantSortKey& a,
                                   const ParticipantSortKey& b)
{
    if (b.roles & rdhelper::CParticipant::RolePresenter)
        return false;
    if (a.roles & rdhelper::CParticipant::RolePresenter)
        return true;
    if (a.roles == b.roles)
        return nameLess(a.name, b.name);
    return static_cast<int32_t>(a.roles) > static_cast<int32_t>(b.roles);
}

const StringCompare& MakeNameLessComparer()
{
    static const StringCompare nameLess(StringCompare::Less);
    return nameLess;
}

bool ParticipantLess::operator()(const ParticipantSortKey& a, const ParticipantSortKey& b) const
{
    return CompareParticipantsForDisplay(m_collator, a, b);
}

bool ParticipantLess::operator()(const rdhelper::CParticipant& a, const rdhelper::CParticipant& b) const
{
    return (*this)(ParticipantSortKey::Of(a), ParticipantSortKey::Of(b));
}
