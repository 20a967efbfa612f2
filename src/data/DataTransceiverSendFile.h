// The send-file feature of a remote-support session as one feature of the data-transceiver
// manager: it owns the session's send-file transceiver instance, keeps its identifier registered
// with the manager, follows the identifier the partner announces and hands the received send-file
// commands to the instance. Unlike the file box it always has an identifier once an instance
// exists, and it never announces by itself: the send-file module does.
//
// Lock order: the feature's lock, then the manager's. CreateInstance and SetDataTransceiverID call
// into the manager with it held; the instance is called only once it is released.
#pragma once

#include "data/DataTransceiverFeature.h"
#include "data/IDataTransceiverInstanceSendFile.h"

#include <cstdint>
#include <memory>

namespace rdshared {
class CConnectParam;
class CPseudoSocket;
} // namespace rdshared

namespace rddatatransceiver {

class DataTransceiverSendFile : public DataTransceiverFeature<IDataTransceiverInstanceSendFile> {
public:
    static constexpr int32_t kMode = 2;
    // The send-file module's limit for one group of files.
    static constexpr uint64_t kMaxFileSize = 2147483648;

    explicit DataTransceiverSendFile(std::weak_ptr<DataTransceiverManager> manager);
    ~DataTransceiverSendFile() override;

    // Makes the instance in place of an earlier one with the feature's identifier (a fresh one
    // from the manager when it has none) and registers it; false (and no identifier is drawn) when
    // the manager is gone or the mode is not 2. A maximum file size of 0 means no limit.
    bool CreateInstance(int32_t mode, const std::shared_ptr<rdshared::CPseudoSocket>& socket,
                        const std::shared_ptr<rdshared::CConnectParam>& connectParam, uint64_t maxFileSize,
                        FileEventCallback callback);
};

} // namespace rddatatransceiver
