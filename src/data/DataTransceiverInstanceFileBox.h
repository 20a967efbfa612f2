// The meeting file box's instance: kind 1, at most 25 MiB a group. All behaviour is the base's.
#pragma once

#include "data/DataTransceiverInstanceRDStreams.h"

namespace rddatatransceiver {

class DataTransceiverInstanceFileBox : public DataTransceiverInstanceRDStreams {
public:
    using DataTransceiverInstanceRDStreams::DataTransceiverInstanceRDStreams;
    ~DataTransceiverInstanceFileBox() override;
};

} // namespace rddatatransceiver
