#include "clipboard/ClipboardSource.h"

#include "clipboard/ClipboardSender.h"
#include "clipboard/ClipboardSnapshot.h"
#include "core/Logging.h"

#include <boost/format.hpp>

#include <vector>

namespace rddatatransceiver {

ClipboardSource::ClipboardSource(std::shared_ptr<DataTransceiverBaseParticipantOptions> options)
    : DataTransmissionSource(std::move(options), kDataKind), m_log([] { return std::wstring(L"ClipboardSource"); })
{
}

ClipboardSource::~ClipboardSource() = default;

void ClipboardSource::AddSnapshot(std::shared_ptr<ClipboardSnapshot> snapshot)
{
    if (!snapshot || !GetOptions())
        return;
    const ClipboardSnapshotID id = snapshot->GetSnapshotId();
    std::vector<std::shared_ptr<ClipboardSnapshot>> dropped; // released once no lock is held
    std::vector<ClipboardSnapshotID> kept;
    {
        std::lock_guard lock(m_snapshotsLock);
        for (const auto& [keptId, keptSnapshot] : m_snapshots)
            kept.push_back(keptId);
    }
    std::vector<ClipboardSnapshotID> inactive;
    for (const ClipboardSnapshotID keptId : kept)
        if (!IsTransmissionActive(keptId))
            inactive.push_back(keptId);
    {
        std::lock_guard lock(m_snapshotsLock);
        for (const ClipboardSnapshotID keptId : inactive)
            if (const auto found = m_snapshots.find(keptId); found != m_snapshots.end()) {
                dropped.push_back(std::move(found->second));
                m_snapshots.erase(found);
            }
        if (const auto same = m_snapshots.find(id); same != m_snapshots.end()) {
            dropped.push_back(std::move(same->second));
            same->second = snapshot;
        } else {
            m_snapshots.emplace(id, snapshot);
        }
    }
    const auto sender = std::make_shared<ClipboardSender>(id, GetOptions());
    if (!AddSender(id, sender)) {
        // The table is full of senders that wait for requests. Those of snapshots that are gone
        // can only still answer "no data": they make room for one the partner can use.
        for (const TransmissionID gone : StaleSenders())
            RemoveSender(gone);
        if (!AddSender(id, sender)) {
            std::lock_guard lock(m_snapshotsLock);
            if (const auto own = m_snapshots.find(id); own != m_snapshots.end()) {
                dropped.push_back(std::move(own->second));
                m_snapshots.erase(own);
            }
            return;
        }
    }
    std::lock_guard lock(m_snapshotsLock);
    m_senderIds.insert(id);
}

std::vector<TransmissionID> ClipboardSource::StaleSenders()
{
    std::set<TransmissionID> ids;
    {
        std::lock_guard lock(m_snapshotsLock);
        ids = m_senderIds;
    }
    std::vector<TransmissionID> stale;
    std::vector<TransmissionID> forgotten;
    for (const TransmissionID id : ids) {
        if (!HasSender(id))
            forgotten.push_back(id);
        else if (!GetSnapshot(id) && !IsTransmissionActive(id))
            stale.push_back(id);
    }
    std::lock_guard lock(m_snapshotsLock);
    for (const TransmissionID id : forgotten)
        m_senderIds.erase(id);
    for (const TransmissionID id : stale)
        m_senderIds.erase(id);
    return stale;
}

void ClipboardSource::SourceRequestData(TransmissionID id, uint32_t format, uint32_t index)
{
    const std::shared_ptr<ClipboardSnapshot> snapshot = GetSnapshot(id);
    if (!snapshot) {
        RD_LOG_LIMITED(m_log, L"ClipboardSource::SourceRequestData: not available", rdhelper::LogLevel::Verbose,
                       boost::wformat(L"ClipboardSource::SourceRequestData: snapshot %1% is not available anymore") % id);
        // A sender that never transmitted answers with "no data".
        FinishTransmission(id, CompletionCode::Superseded);
        return;
    }
    if (const auto sender = std::dynamic_pointer_cast<ClipboardSender>(FindSender(id)))
        snapshot->SnapshotProvideData(sender, format, index);
}

void ClipboardSource::PartnerEnded(TransmissionID id, CompletionCode code)
{
    if (code != CompletionCode::Aborted) {
        DataTransmissionSource::PartnerEnded(id, code);
        return;
    }
    if (const auto sender = FindSender(id))
        sender->PartnerCancelled(id);
}

std::shared_ptr<ClipboardSnapshot> ClipboardSource::GetSnapshot(ClipboardSnapshotID id) const
{
    std::lock_guard lock(m_snapshotsLock);
    const auto found = m_snapshots.find(id);
    return found == m_snapshots.end() ? nullptr : found->second;
}

std::size_t ClipboardSource::SnapshotCount() const
{
    std::lock_guard lock(m_snapshotsLock);
    return m_snapshots.size();
}

} // namespace rddatatransceiver
