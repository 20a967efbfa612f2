#include "network/BlockInformationStore.h"

#include "core/BCommand.h"
#include "core/Logging.h"

#include <boost/format.hpp>

#include <algorithm>
#include <memory>

namespace rdnetwork {

using rdclientbase::BlockInformation;
using Command = rdclientbase::BlockInformationCommand;
using rdhelper::BCommand;

std::optional<BCommand> BlockInformationStore::Receive(const BCommand& command)
{
    const auto action = command.GetParamU8(Command::ParamAction);
    if (action.length == 0)
        return std::nullopt;
    const uint32_t partnerId = command.GetParamU32(Command::ParamPartnerId).value;
    if (action.value != Command::ActionQuery) {
        if (action.value == Command::ActionUpdate)
            Update(partnerId, command);
        return std::nullopt;
    }
    const BlockInformation record = Find(partnerId).value_or(BlockInformation(partnerId));
    BCommand answer(Command::Type, BCommand::ClassIpcControl, std::make_shared<BCommand>(command));
    answer.SetParamU32(Command::ParamPartnerId, partnerId);
    answer.SetParamU32(Command::ParamBlockedUntil, record.GetBlockedUntil());
    answer.SetParamU32(Command::ParamBlockLevel, record.GetBlockLevel());
    answer.SetParamInt32(Command::ParamFailedAttempts, record.GetFailedAttempts());
    return answer;
}

void BlockInformationStore::Update(uint32_t partnerId, const BCommand& command)
{
    const uint32_t timeIncrease = command.GetParamU32(Command::ParamBlockedUntil).value;
    const uint32_t levelIncrease = command.GetParamU32(Command::ParamBlockLevel).value;
    const int32_t failedAttempts = command.GetParamInt32(Command::ParamFailedAttempts).value;
    const bool remove = command.GetParamU8(Command::ParamRemove).value != 0;

    std::lock_guard held(m_lock);
    const auto found = std::find_if(m_records.begin(), m_records.end(),
                                    [&](const BlockInformation& record) { return record.IsForPartner(partnerId); });
    if (found == m_records.end()) {
        if (remove)
            return;
        if (m_records.size() >= kMaxRecords) {
            RD_LOG_LIMITED(m_fullLog, L"store full", rdhelper::LogLevel::Error,
                           boost::wformat(L"BlockInformationStore: %1% records held; the oldest, of partner %2%, "
                                          L"is dropped") %
                               kMaxRecords % m_records.front().GetPartnerId());
            m_records.pop_front();
        }
        BlockInformation& record = m_records.emplace_back(partnerId);
        record.SetBlockedUntil(timeIncrease);
        record.SetBlockLevel(levelIncrease);
        record.SetFailedAttempts(failedAttempts);
        return;
    }
    if (remove) {
        m_records.erase(found);
        return;
    }
    // Saturated: a sum that wrapped would lift the block.
    found->SetBlockedUntil(BlockInformation::SaturatedAdd(found->GetBlockedUntil(), timeIncrease));
    found->SetBlockLevel(BlockInformation::SaturatedAdd(found->GetBlockLevel(), levelIncrease));
    found->SetFailedAttempts(failedAttempts);
}

std::optional<BlockInformation> BlockInformationStore::Find(uint32_t partnerId) const
{
    std::lock_guard held(m_lock);
    for (const BlockInformation& record : m_records)
        if (record.IsForPartner(partnerId))
            return record;
    return std::nullopt;
}

std::size_t BlockInformationStore::Size() const
{
    std::lock_guard held(m_lock);
    return m_records.size();
}

} // namespace rdnetwork
