// The send-file feature's instance: kind 2, at most 2 GiB a group. All behaviour is the base's.
#pragma once

#include "data/DataTransceiverInstanceRDStreams.h"

namespace rddatatransceiver {

class DataTransceiverInstanceSendFile : public DataTransceiverInstanceRDStreams {
public:
    using DataTransceiverInstanceRDStreams::DataTransceiverInstanceRDStreams;
    ~DataTransceiverInstanceSendFile() override;
};

} // namespace rddatatransceiver
