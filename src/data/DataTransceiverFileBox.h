// The file box of a session (the shared-file area of meetings and of remote-control sessions that
// show it) as one feature of the data-transceiver manager: it owns the session's one file-box
// transceiver instance, settles the identifier that all participants use for it, keeps that
// identifier registered with the manager and hands the received file-box commands to the instance.
//
// The identifier is drawn by the participant who may announce the file box (see CreateInstance)
// or taken from the first partner's Init; a later Init moves the registration.
//
// Lock order: the feature's lock, then the manager's. CreateInstance and SetDataTransceiverID call
// into the manager with it held; the instance is called only once it is released.
#pragma once

#include "data/IDataTransceiverInstanceFileBox.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace rdhelper {
class BCommand;
}

namespace rdshared {
class CConnectParam;
class CPseudoSocket;
} // namespace rdshared

namespace rddatatransceiver {

class DataTransceiverManager;

class DataTransceiverFileBox {
public:
    // The only mode an instance is made for.
    static constexpr int32_t kMode = 2;
    // The interface's limit for one shared file.
    static constexpr uint64_t kMaxFileSize = 26214400;

    explicit DataTransceiverFileBox(std::weak_ptr<DataTransceiverManager> manager);
    virtual ~DataTransceiverFileBox();
    DataTransceiverFileBox(const DataTransceiverFileBox&) = delete;
    DataTransceiverFileBox& operator=(const DataTransceiverFileBox&) = delete;

    // Empty while none was made; the argument is not used.
    std::shared_ptr<IDataTransceiverInstanceFileBox> GetInstance(int32_t unused = 0) const;
    // Makes the instance in place of an earlier one; false (and nothing changes) when the manager
    // is gone or the mode is not 2. An instance made while the feature has no identifier draws one
    // and announces it when this participant may announce the file box, else it waits for a
    // partner's Init. A maximum file size of 0 means no limit.
    bool CreateInstance(int32_t mode, const std::shared_ptr<rdshared::CPseudoSocket>& socket,
                        const std::shared_ptr<rdshared::CConnectParam>& connectParam, uint64_t maxFileSize,
                        FileEventCallback callback);
    // A partner's Init (or the feature's own choice): moves the registration to the identifier.
    void SetDataTransceiverID(uint32_t id);
    // 0 while unknown; the instance's own once it exists.
    uint32_t GetDataTransceiverID() const;

    // Nothing without an instance.
    void ReceivedInfos(const std::shared_ptr<rdhelper::BCommand>& command);
    void ReceivedChunks(const std::shared_ptr<rdhelper::BCommand>& command);

    // Whether the own participant draws and announces the file box's identifier: in a session
    // whose options have bits 0 and 1 set and bit 4 clear, the only participant with flag 4; in a
    // meeting with one participant, that one with flags 4 and 1; in remote control, a participant
    // with flag 1.
    static bool MayAnnounce(const std::shared_ptr<rdshared::CConnectParam>& connectParam);

private:
    mutable std::mutex m_lock;
    std::shared_ptr<IDataTransceiverInstanceFileBox> m_instance;
    const std::weak_ptr<DataTransceiverManager> m_manager;
    uint32_t m_transceiverId = 0;
};

} // namespace rddatatransceiver
