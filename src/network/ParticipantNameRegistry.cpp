#include "network/ParticipantNameRegistry.h"

#include "core/BCommand.h"
#include "core/CParticipant.h"

#include <cstdint>
#include <optional>

namespace rdnetwork {

namespace {

constexpr int64_t kHighestNumber = 2147483646;

// Split at spaces, a run of spaces being one separator; a leading or trailing run leaves an empty
// token at that end.
std::vector<std::wstring> Tokens(const std::wstring& name)
{
    std::vector<std::wstring> tokens;
    std::size_t start = 0;
    while (true) {
        const std::size_t space = name.find(L' ', start);
        tokens.push_back(name.substr(start, space == std::wstring::npos ? std::wstring::npos : space - start));
        if (space == std::wstring::npos)
            return tokens;
        start = name.find_first_not_of(L' ', space);
        if (start == std::wstring::npos) {
            tokens.emplace_back();
            return tokens;
        }
    }
}

// The whole text as a decimal integer with an optional sign; none when anything else is in it or
// it does not fit in 32 bits.
std::optional<int64_t> Decimal(const std::wstring& text)
{
    std::size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == L'+' || text[pos] == L'-'))
        negative = text[pos++] == L'-';
    if (pos == text.size())
        return std::nullopt;
    int64_t value = 0;
    for (; pos < text.size(); ++pos) {
        if (text[pos] < L'0' || text[pos] > L'9')
            return std::nullopt;
        value = value * 10 + (text[pos] - L'0');
        if (value > int64_t(INT32_MAX) + 1)
            return std::nullopt;
    }
    value = negative ? -value : value;
    if (value > INT32_MAX || value < INT32_MIN)
        return std::nullopt;
    return value;
}

} // namespace

std::wstring ParticipantNameRegistry::NextName(const std::wstring& name)
{
    int64_t number = 0;
    std::wstring base = name;
    const std::vector<std::wstring> tokens = Tokens(name);
    if (tokens.size() >= 2) {
        const std::wstring& last = tokens.back();
        const std::size_t first = last.find_first_not_of(L'(');
        std::wstring digits;
        if (first != std::wstring::npos) {
            const std::size_t end = last.find_last_not_of(L')');
            digits = last.substr(first, end + 1 - first);
        }
        if (const std::optional<int64_t> read = Decimal(digits); read && *read >= 0 && *read <= kHighestNumber) {
            number = *read;
            base.clear();
            for (std::size_t i = 0; i + 1 < tokens.size(); ++i)
                base += (i ? L" " : L"") + tokens[i];
        }
    }
    const std::wstring suffix = L" (" + std::to_wstring(number + 1) + L")";
    return base.substr(0, kMaxNameLength - suffix.size()) + suffix;
}

bool ParticipantNameRegistry::IsUniqueName(const rdhelper::ParticipantIdentifier& participant, const std::wstring& name,
                                           const std::vector<rdhelper::CParticipant>& participants) const
{
    for (const rdhelper::CParticipant& other : participants)
        if (other.GetId() != participant && other.GetName() == name)
            return false;
    std::lock_guard held(m_lock);
    for (const auto& [id, reserved] : m_names)
        if (id != participant && reserved == name)
            return false;
    return true;
}

std::wstring ParticipantNameRegistry::MakeUniqueName(rdhelper::BCommand& command,
                                                     const std::vector<rdhelper::CParticipant>& participants)
{
    const auto id = rdhelper::ParticipantIdentifier::FromBuffer(command.GetParam(kParamIdentifier));
    const std::wstring given = command.GetParamString(kParamName).value;
    std::wstring name = given.substr(0, kMaxNameLength);
    if (name.empty())
        return name;
    while (!IsUniqueName(id, name, participants))
        name = NextName(name);
    // Also when only the cut changed it: the list must hold the name that was checked, or a longer
    // one that shows the same would never count as taken.
    if (name != given)
        command.SetParamString(kParamName, name);
    std::lock_guard held(m_lock);
    m_names[id] = name;
    return name;
}

void ParticipantNameRegistry::Forget(const rdhelper::ParticipantIdentifier& participant)
{
    std::lock_guard held(m_lock);
    m_names.erase(participant);
}

std::size_t ParticipantNameRegistry::ReservedCount() const
{
    std::lock_guard held(m_lock);
    return m_names.size();
}

} // namespace rdnetwork
