// A session stream record as a participant's registration announces it: its owner, ID and type.
#pragma once

#include "session/DataStream.h"

#include <cstdint>

namespace rdtest {

inline rdhelper::DataStream MakeStream(const rdhelper::ParticipantIdentifier& source, uint32_t id, uint32_t type)
{
    rdhelper::DataStream stream;
    stream.source = source;
    stream.streamId = id;
    stream.type = type;
    return stream;
}

} // namespace rdtest
