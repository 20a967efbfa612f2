#include "clipboard/ClipboardSender.h"

#include "clipboard/ClipboardSnapshot.h"
#include "core/Logging.h"
#include "data/DataTransceiverBaseParticipantOptions.h"
#include "data/TransmissionControl.h"

#include <boost/format.hpp>

namespace rddatatransceiver {

ClipboardSender::ClipboardSender(ClipboardSnapshotID id, std::shared_ptr<DataTransceiverBaseParticipantOptions> options)
    : DataSender(id, std::move(options), kDataKind, TransmissionControl::kModePrivateStream),
      m_log([id] { return (boost::wformat(L"ClipboardSender[%1%]") % id).str(); })
{
}

ClipboardSender::~ClipboardSender() = default;

void ClipboardSender::SenderTransmit(std::shared_ptr<ClipboardSnapshot> snapshot, uint32_t format, uint32_t index)
{
    if (!snapshot || !GetOptions())
        return;
    std::lock_guard lock(m_transmitLock);
    if (!m_transmitter) {
        m_transmitter = MakeTransmitter();
        SetTransmitter(GetTransmissionID(), m_transmitter);
    } else {
        // The request's transmitter slot goes to the transmitter that carries this format too.
        AdoptHeldSlot();
    }
    RD_LOG_LIMITED(m_log, L"ClipboardSender::SenderTransmit", rdhelper::LogLevel::Verbose,
                   boost::wformat(L"ClipboardSender::SenderTransmit: Snapshot: %1%, Format: %2%, Index: %3%") %
                       GetTransmissionID() % format % index);
    snapshot->SnapshotTransmit(format, index, GetOptions()->GetDumpClipboardFormats(), m_transmitter);
}

void ClipboardSender::SenderSignalNoData(ClipboardSnapshotID id) { DataSender::SenderSignalNoData(id); }

std::shared_ptr<ITransmitter> ClipboardSender::GetSnapshotTransmitter() const
{
    std::lock_guard lock(m_transmitLock);
    return m_transmitter;
}

} // namespace rddatatransceiver
