#include "clipboard/ClipboardSink.h"

#include "clipboard/ClipboardReceiver.h"
#include "core/BCommand.h"
#include "core/Logging.h"
#include "data/DataTransceiverBaseParticipantOptions.h"

#include <boost/format.hpp>

#include <algorithm>
#include <vector>

namespace rddatatransceiver {

ClipboardSink::ClipboardSink(std::shared_ptr<DataTransceiverBaseParticipantOptions> options)
    : DataTransmissionSink(std::move(options), 1), m_log([] { return std::wstring(L"ClipboardSink"); })
{
}

std::shared_ptr<ClipboardReceiver> ClipboardSink::FindClipboardReceiver(TransmissionID id) const
{
    return std::dynamic_pointer_cast<ClipboardReceiver>(FindReceiver(id));
}

void ClipboardSink::SinkProvideClipboardContent(const std::shared_ptr<ClipboardContent>& content)
{
    if (!content || !GetOptions())
        return;
    const ClipboardSnapshotID id = content->GetSnapshotId();
    std::deque<TransmissionID> older;
    {
        std::lock_guard lock(m_orderLock);
        // Receivers the sink dropped on the partner's word are no longer in the table.
        std::erase_if(m_order, [this](TransmissionID known) { return !HasReceiver(known); });
        older = m_order;
    }
    std::vector<TransmissionID> ascending(older.begin(), older.end());
    std::sort(ascending.begin(), ascending.end());
    for (const TransmissionID known : ascending)
        if (const auto receiver = FindClipboardReceiver(known))
            receiver->ReceiverStopActiveProviding(false);
    // Finished receivers go; so do older ones nobody reads from: the pasteboard offers the newer
    // content now.
    std::deque<TransmissionID> kept;
    for (const TransmissionID known : older) {
        const auto receiver = FindClipboardReceiver(known);
        if (!receiver)
            continue;
        if (known != id && !receiver->IsProvidingFinished() && receiver->HasActiveReader())
            kept.push_back(known);
        else
            Retire(known, false);
    }
    // A reader that a partner's flood of contents keeps busy loses its oldest buffers.
    while (kept.size() >= kMostReceivers) {
        RD_LOG_LIMITED(m_log, L"ClipboardSink: receivers full", rdhelper::LogLevel::Warning,
                       boost::wformat(L"ClipboardSink::SinkProvideClipboardContent: More than %1% contents being read, "
                                      L"ending snapshot %2%") %
                           kMostReceivers % kept.front());
        Retire(kept.front(), true);
        kept.pop_front();
    }
    auto receiver = std::make_shared<ClipboardReceiver>(id, GetOptions());
    AddReceiver(id, receiver);
    kept.push_back(id);
    {
        std::lock_guard lock(m_orderLock);
        m_order = std::move(kept);
    }
    receiver->ReceiverProvideClipboardData(content);
}

void ClipboardSink::Retire(TransmissionID id, bool abort)
{
    if (const auto receiver = FindClipboardReceiver(id))
        receiver->ReceiverStop(id, abort);
    RemoveReceiver(id);
}

void ClipboardSink::ReceivedChunks(const rdhelper::BCommand& command)
{
    const auto options = GetOptions();
    if (!options)
        return;
    if (command.GetParticipantId() != options->GetParticipantId()) {
        RD_LOG_LIMITED(m_log, L"ClipboardSink: foreign participant", rdhelper::LogLevel::Error,
                       std::wstring(L"ClipboardSink::ReceivedChunks: Dropped a packet of another participant"));
        return;
    }
    HandlePacket(command);
}

} // namespace rddatatransceiver
