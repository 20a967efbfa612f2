// The classical file transfer's options for one participant: the shared base, nothing more.
#pragma once

#include "data/DataTransceiverBaseParticipantOptions.h"

#include <memory>
#include <utility>

namespace rddatatransceiver {

class ParticipantOptionsClassicalFileTransfer : public DataTransceiverBaseParticipantOptions {
public:
    explicit ParticipantOptionsClassicalFileTransfer(std::shared_ptr<DataTransceiverSessionOptions> sessionOptions)
        : DataTransceiverBaseParticipantOptions(KindClassicalFileTransfer, std::move(sessionOptions))
    {
    }
};

} // namespace rddatatransceiver
