#include "data/DataTransceiverFileBox.h"

#include "data/DataTransceiverInstanceFileBox.h"
#include "data/DataTransceiverManager.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"

#include <utility>

namespace rddatatransceiver {

namespace {

constexpr uint32_t kParticipantFlagA = 1;
constexpr uint32_t kParticipantFlagB = 4;

} // namespace

DataTransceiverFileBox::DataTransceiverFileBox(std::weak_ptr<DataTransceiverManager> manager)
    : DataTransceiverFeature(std::move(manager), DataTransceiverManager::kFeatureFileBox)
{
}

DataTransceiverFileBox::~DataTransceiverFileBox() = default;

std::shared_ptr<IDataTransceiverInstanceFileBox> DataTransceiverFileBox::GetInstance(int32_t) const
{
    return DataTransceiverFeature::GetInstance();
}

bool DataTransceiverFileBox::MayAnnounce(const std::shared_ptr<rdshared::CConnectParam>& connectParam)
{
    if (!connectParam || !connectParam->ParticipantManager)
        return false;
    const auto& participants = *connectParam->ParticipantManager;
    const auto own = participants.GetMyParticipantIdentifier();
    const bool alone = participants.GetParticipantCount() == 1;
    if (participants.CheckSessionOptions())
        return alone && participants.GetParticipantFlag(own, kParticipantFlagB);
    const uint32_t mode = connectParam->GetConnectionMode();
    if (mode == rdshared::CConnectParam::ModeMeeting && alone)
        return participants.GetParticipantFlag(own, kParticipantFlagB) &&
               participants.GetParticipantFlag(own, kParticipantFlagA);
    if (mode == rdshared::CConnectParam::ModeRemoteControl)
        return participants.GetParticipantFlag(own, kParticipantFlagA);
    return false;
}

bool DataTransceiverFileBox::CreateInstance(int32_t mode, const std::shared_ptr<rdshared::CPseudoSocket>& socket,
                                            const std::shared_ptr<rdshared::CConnectParam>& connectParam,
                                            uint64_t maxFileSize, FileEventCallback callback)
{
    std::shared_ptr<IDataTransceiverInstanceFileBox> replaced;
    // A partner's Init that came before this instance existed has settled the identifier: that
    // Init was the one this instance would wait for, and the partners announce it again only to
    // a participant that joins later.
    std::shared_ptr<IDataTransceiverInstanceFileBox> announced;
    std::unique_lock lock(m_lock);
    const auto manager = m_manager.lock();
    if (!manager || mode != kMode)
        return false;
    const auto instance = std::make_shared<DataTransceiverInstanceFileBox>(
        m_transceiverId, socket, std::move(callback), DataTransceiverInstanceRDStreams::kKindFileBox, mode,
        connectParam, maxFileSize);
    // The earlier instance goes once its last user lets go, after the lock here.
    replaced = std::exchange(m_instance, instance);
    instance->SetWeakSelf(instance);
    if (m_transceiverId != 0) {
        manager->RegisterTransceiver(m_transceiverId, DataTransceiverManager::kFeatureFileBox);
        if (m_settledBy != rdhelper::ParticipantIdentifier())
            announced = instance;
    } else if (MayAnnounce(connectParam)) {
        m_transceiverId = manager->CreateTransceiverId();
        instance->SetDataTransceiverID(m_transceiverId);
        instance->SendInitSignal(false);
        manager->RegisterTransceiver(m_transceiverId, DataTransceiverManager::kFeatureFileBox);
    }
    lock.unlock();
    if (announced)
        announced->OnInitSignalReceived();
    return true;
}

void DataTransceiverFileBox::ReceivedInit(uint32_t id)
{
    SetDataTransceiverID(id);
    if (const auto instance = GetInstance())
        instance->OnInitSignalReceived();
}

} // namespace rddatatransceiver
