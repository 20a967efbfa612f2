#include "data/DataTransceiverInstanceRDStreams.h"

#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"

namespace rddatatransceiver {

DataTransceiverInstanceRDStreams::DataTransceiverInstanceRDStreams(
    uint32_t transceiverId, std::shared_ptr<rdshared::CPseudoSocket> socket, FileEventCallback callback, int32_t kind,
    int32_t mode, std::weak_ptr<rdshared::CConnectParam> connectParams, uint64_t maxFileSize)
    : m_guiCallback(std::move(callback)), m_maxFileSize(maxFileSize), m_version(L"2.0"), m_socket(std::move(socket)),
      m_kind(kind), m_mode(mode), m_transceiverId(transceiverId), m_connectParams(std::move(connectParams)),
      m_log([] { return std::wstring(L"DataTransceiverInstanceRDStreams"); })
{
}

DataTransceiverInstanceRDStreams::~DataTransceiverInstanceRDStreams() = default;

void DataTransceiverInstanceRDStreams::HandleEvent(rdshared::eEventType, std::shared_ptr<rdshared::CEventProperties>) {}
bool DataTransceiverInstanceRDStreams::SendInitSignal(bool) { return false; }
bool DataTransceiverInstanceRDStreams::OnInitSignalReceived() { return false; }
bool DataTransceiverInstanceRDStreams::AddFile(const std::wstring&, bool) { return false; }
bool DataTransceiverInstanceRDStreams::RegisterFileStreams(bool) { return false; }
bool DataTransceiverInstanceRDStreams::RemoveFile(uint32_t) { return false; }
bool DataTransceiverInstanceRDStreams::RemoveRemoteFile(uint32_t) { return false; }
bool DataTransceiverInstanceRDStreams::SendFileInfos() { return false; }
bool DataTransceiverInstanceRDStreams::StartSharingFile(uint32_t) { return false; }
bool DataTransceiverInstanceRDStreams::StartSharingFiles(const std::vector<uint32_t>&) { return false; }
bool DataTransceiverInstanceRDStreams::RequestFile(uint32_t, const std::wstring&, int32_t) { return false; }
bool DataTransceiverInstanceRDStreams::RequestFiles(const std::vector<uint32_t>&, const std::wstring&, int32_t) { return false; }
bool DataTransceiverInstanceRDStreams::CancelReception(uint32_t) { return false; }
bool DataTransceiverInstanceRDStreams::CancelAllReceptions() { return false; }
bool DataTransceiverInstanceRDStreams::ProcessInfosCommand(const rdhelper::BCommand&) { return false; }
bool DataTransceiverInstanceRDStreams::ReceivedChunksCommand(const rdhelper::BCommand& command) { return ProcessChunksCommand(command); }
bool DataTransceiverInstanceRDStreams::ProcessChunksCommand(const rdhelper::BCommand&) { return false; }
bool DataTransceiverInstanceRDStreams::IsForeignEvent(const std::shared_ptr<rdshared::CEventProperties>&) const { return true; }
void DataTransceiverInstanceRDStreams::SetGuiCallback(FileEventCallback callback)
{
    std::lock_guard lock(m_callbackLock);
    m_guiCallback = std::move(callback);
}
void DataTransceiverInstanceRDStreams::SetWeakSelf(std::weak_ptr<DataTransceiverInstanceRDStreams> self)
{
    std::lock_guard lock(m_selfLock);
    m_self = std::move(self);
}
std::weak_ptr<DataTransceiverInstanceRDStreams> DataTransceiverInstanceRDStreams::GetWeakSelf() const
{
    std::lock_guard lock(m_selfLock);
    return m_self;
}
int32_t DataTransceiverInstanceRDStreams::GetFileCount() const { return 0; }
bool DataTransceiverInstanceRDStreams::HasActiveTransmissions() const { return false; }
LegacyFileInfoGroup DataTransceiverInstanceRDStreams::GetRemoteFileInfos() const { return {}; }
LegacyFileInfoGroup DataTransceiverInstanceRDStreams::GetLocalFileInfos() const { return {}; }
bool DataTransceiverInstanceRDStreams::RemoveAllFiles() { return false; }
int32_t DataTransceiverInstanceRDStreams::NextSequenceNumber() { return 0; }
void DataTransceiverInstanceRDStreams::OnStreamRegistered(const rdhelper::BCommand&, rdclientbase::ECallbackResult) {}
void DataTransceiverInstanceRDStreams::OnStreamSubscriptionChanged(const rdhelper::DataStream&,
                                                                   const rdhelper::ParticipantIdentifier&, bool) {}
void DataTransceiverInstanceRDStreams::OnStreamRemoved(const rdhelper::DataStream&) {}
void DataTransceiverInstanceRDStreams::OnChunkAnswered(uint32_t, const rdhelper::BCommand&, rdclientbase::ECallbackResult) {}
void DataTransceiverInstanceRDStreams::OnEndOfFileAnswered(uint32_t, const rdhelper::BCommand&,
                                                           rdclientbase::ECallbackResult) {}
uint32_t DataTransceiverInstanceRDStreams::GetTransmissionState(uint32_t) const { return 0; }
bool DataTransceiverInstanceRDStreams::GetAnsweredID(const rdhelper::BCommand&, rdclientbase::ECallbackResult, uint32_t&,
                                                     rdhelper::LogRepeatLimiter*) { return false; }

} // namespace rddatatransceiver
