#include "clipboard/DataTransceiverInstanceClipboard.h"

#include "clipboard/ClipboardSink.h"
#include "clipboard/ClipboardSnapshot.h"
#include "clipboard/ClipboardSource.h"
#include "core/BCommand.h"
#include "core/Logging.h"
#include "data/ParticipantOptionsClipboard.h"
#include "session/CPseudoSocket.h"

#include <boost/format.hpp>

namespace rddatatransceiver {

DataTransceiverInstanceClipboard::DataTransceiverInstanceClipboard(std::shared_ptr<ParticipantOptionsClipboard> options)
    : DataTransceiverInstancePrivateStream(kFeatureType, kStreamType, kRegistrationLow, kRegistrationHigh, options),
      m_options(std::move(options))
{
}

DataTransceiverInstanceClipboard::~DataTransceiverInstanceClipboard() = default;

rdhelper::ParticipantIdentifier DataTransceiverInstanceClipboard::GetParticipantIdentifier() const
{
    return m_options ? m_options->GetParticipantId() : rdhelper::ParticipantIdentifier();
}

bool DataTransceiverInstanceClipboard::SendClipboardContent(std::shared_ptr<ClipboardSnapshot> snapshot,
                                                            std::shared_ptr<ClipboardContent> content,
                                                            const rdhelper::ParticipantIdentifier& origin,
                                                            const std::wstring&)
{
    if (!m_options || !snapshot)
        return false;
    // The clipboard came from the partner, or from this side's own participant: not sent back.
    if (origin == m_options->GetParticipantId())
        return true;
    const rdhelper::ParticipantIdentifier own = m_options->GetOwnParticipantId();
    if (origin == own)
        return true;
    const std::shared_ptr<rdshared::CPseudoSocket> socket = m_options->GetSessionObject();
    if (!socket || !content)
        return false;
    const std::shared_ptr<ClipboardSource> source = GetClipboardSource();
    if (!source)
        return false;
    source->AddSnapshot(snapshot);

    ClipboardContent copy(content->GetSnapshotId(), content->GetRows());
    copy.SetParticipant(content->GetParticipant());
    AddClipboardInformationRow(own, snapshot->GetSnapshotId(), copy);
    rdhelper::BCommand command(kClipboardCommandType, rdhelper::StreamId{uint32_t(m_options->GetValue())});
    rdhelper::ByteArrayTuple bytes = copy.ToBuffer();
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"CClipboardSender::SendClipboardContent: Size of serialized clipboard content: %1% Bytes") %
               bytes.length);
    command.SetParamBuffer(kParamContent, std::move(bytes));
    socket->Send(command, rdshared::CPseudoSocket::SendClassSession, 1, {}, 0);
    return true;
}

void DataTransceiverInstanceClipboard::AddClipboardInformationRow(const rdhelper::ParticipantIdentifier& own,
                                                                  ClipboardSnapshotID id, ClipboardContent& copy)
{
    copy.RemoveRows(kClipboardInformationRowName);
    rdhelper::ByteArrayTuple information = ClipboardInformation(own, id).ToBuffer();
    const uint64_t size = information.length;
    copy.AddRow(std::make_shared<ClipboardContentRow>(kClipboardInformationRowName, L"", size, std::move(information),
                                                      ClipboardContentRow::kInformationRowFlags));
}

bool DataTransceiverInstanceClipboard::Init()
{
    DataTransceiverInstancePrivateStream::Init();
    return true;
}

bool DataTransceiverInstanceClipboard::HasActiveTransmissions() const
{
    return DataTransceiverInstancePrivateStream::HasActiveTransmissions();
}

bool DataTransceiverInstanceClipboard::IsTransmissionActive(TransmissionID id) const
{
    return DataTransceiverInstancePrivateStream::IsTransmissionActive(id);
}

void DataTransceiverInstanceClipboard::ReceivedCommand(const std::shared_ptr<rdhelper::BCommand>& command)
{
    ReceivedStreamPacket(command);
}

void DataTransceiverInstanceClipboard::ReceivedPacket(const std::shared_ptr<rdhelper::BCommand>& command)
{
    ReceivedStreamPacket(command);
}

void DataTransceiverInstanceClipboard::ReceivedClipboardContent(std::shared_ptr<ClipboardContent> content)
{
    if (!content)
        return;
    std::lock_guard lock(m_contentLock);
    const auto sink = GetClipboardSink();
    if (!sink) {
        RD_LOG(rdhelper::LogLevel::Verbose,
               boost::wformat(L"DataTransceiverInstanceClipboard::ReceivedClipboardContent: Snapshot %1% kept until the "
                              L"stream is registered") %
                   content->GetSnapshotId());
        m_early = std::move(content);
        return;
    }
    sink->SinkProvideClipboardContent(content);
}

bool DataTransceiverInstanceClipboard::WantsCommonFormats() const { return m_options && m_options->IsEnabled(); }

bool DataTransceiverInstanceClipboard::AcceptsFiles() const { return m_options && m_options->IsAccessAllowed(); }

void DataTransceiverInstanceClipboard::Stop()
{
    {
        std::lock_guard lock(m_contentLock);
        m_early.reset();
    }
    if (const auto source = GetSource())
        source->AbortAll();
    if (const auto sink = GetSink())
        sink->AbortAll();
}

void DataTransceiverInstanceClipboard::StreamReady()
{
    const auto sink = std::make_shared<ClipboardSink>(m_options);
    SetSink(sink);
    SetSource(std::make_shared<ClipboardSource>(m_options));
    {
        // A content taken from here on goes to the sink directly, so none is kept after this.
        std::lock_guard lock(m_contentLock);
        if (const std::shared_ptr<ClipboardContent> early = std::move(m_early); early)
            sink->SinkProvideClipboardContent(early);
    }
    std::function<void()> ready;
    {
        std::lock_guard lock(m_readyLock);
        ready = m_ready;
    }
    if (ready)
        ready();
}

void DataTransceiverInstanceClipboard::SetReadyHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_readyLock);
    m_ready = std::move(handler);
}

std::shared_ptr<ClipboardSource> DataTransceiverInstanceClipboard::GetClipboardSource() const
{
    return std::static_pointer_cast<ClipboardSource>(GetSource());
}

std::shared_ptr<ClipboardSink> DataTransceiverInstanceClipboard::GetClipboardSink() const
{
    return std::static_pointer_cast<ClipboardSink>(GetSink());
}

} // namespace rddatatransceiver
