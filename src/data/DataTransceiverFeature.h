// What the file box and the send-file feature of the data-transceiver manager share: the one
// transceiver instance a feature owns, the identifier it keeps registered with the manager, and
// the hand-over of the received commands to the instance.
//
// Lock order: the feature's lock, then the manager's. MoveRegistration calls into the manager with
// it held; the instance is called only once it is released.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "core/ParticipantIdentifier.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace rdhelper {
class BCommand;
}

namespace rddatatransceiver {

class DataTransceiverManager;

template <class Instance>
class DataTransceiverFeature {
public:
    DataTransceiverFeature(const DataTransceiverFeature&) = delete;
    DataTransceiverFeature& operator=(const DataTransceiverFeature&) = delete;

    // Empty while none was made.
    std::shared_ptr<Instance> GetInstance() const;
    // 0 while unknown; the instance's own once it exists.
    uint32_t GetDataTransceiverID() const;
    // Moves the registration to the identifier (a partner's, or the feature's own choice).
    void SetDataTransceiverID(uint32_t id);
    // Whether a partner's Init naming `id` may settle the identifier. The first partner whose Init
    // arrives settles it; from then on another participant's Init that names a different
    // identifier is refused (logged): it would cut the settled partner off.
    bool AcceptsInitFrom(const rdhelper::ParticipantIdentifier& from, uint32_t id);

    // Nothing without an instance.
    void ReceivedInfos(const std::shared_ptr<rdhelper::BCommand>& command);
    void ReceivedChunks(const std::shared_ptr<rdhelper::BCommand>& command);

protected:
    // feature: the manager's kind for the registration (DataTransceiverManager::kFeature...).
    DataTransceiverFeature(std::weak_ptr<DataTransceiverManager> manager, int32_t feature);
    virtual ~DataTransceiverFeature();

    mutable std::mutex m_lock;
    std::shared_ptr<Instance> m_instance;
    const std::weak_ptr<DataTransceiverManager> m_manager;
    const int32_t m_feature;
    uint32_t m_transceiverId = 0;
    // The partner whose Init settled the identifier; invalid while none did.
    rdhelper::ParticipantIdentifier m_settledBy;
    rdhelper::LogRepeatLimiter m_log;
};

class IDataTransceiverInstanceFileBox;
class IDataTransceiverInstanceSendFile;
extern template class DataTransceiverFeature<IDataTransceiverInstanceFileBox>;
extern template class DataTransceiverFeature<IDataTransceiverInstanceSendFile>;

} // namespace rddatatransceiver
