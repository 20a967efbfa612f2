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

#include "data/DataTransceiverFeature.h"
#include "data/IDataTransceiverInstanceFileBox.h"

#include <cstdint>
#include <memory>

namespace rdshared {
class CConnectParam;
class CPseudoSocket;
} // namespace rdshared

namespace rddatatransceiver {

class DataTransceiverFileBox : public DataTransceiverFeature<IDataTransceiverInstanceFileBox> {
public:
    // The only mode an instance is made for.
    static constexpr int32_t kMode = 2;
    // The interface's limit for one shared file.
    static constexpr uint64_t kMaxFileSize = 26214400;

    explicit DataTransceiverFileBox(std::weak_ptr<DataTransceiverManager> manager);
    ~DataTransceiverFileBox() override;

    // Empty while none was made; the argument is not used.
    std::shared_ptr<IDataTransceiverInstanceFileBox> GetInstance(int32_t unused = 0) const;
    // Makes the instance in place of an earlier one; false (and nothing changes) when the manager
    // is gone or the mode is not 2. An instance made while the feature has no identifier draws one
    // and announces it when this participant may announce the file box, else it waits for a
    // partner's Init. A maximum file size of 0 means no limit.
    bool CreateInstance(int32_t mode, const std::shared_ptr<rdshared::CPseudoSocket>& socket,
                        const std::shared_ptr<rdshared::CConnectParam>& connectParam, uint64_t maxFileSize,
                        FileEventCallback callback);
    // A partner's Init: adopts its identifier and starts the instance, once, as the partner's
    // Init starts it (without the start a participant who did not announce could never share).
    void ReceivedInit(uint32_t id);

    // Whether the own participant draws and announces the file box's identifier: in a session
    // whose options have bits 0 and 1 set and bit 4 clear, the only participant with flag 4; in a
    // meeting with one participant, that one with flags 4 and 1; in remote control, a participant
    // with flag 1.
    static bool MayAnnounce(const std::shared_ptr<rdshared::CConnectParam>& connectParam);
};

} // namespace rddatatransceiver
