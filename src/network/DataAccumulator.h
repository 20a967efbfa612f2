// The base of the session members that turn received partner data back into BCommands (the legacy
// data accumulator, the stream manager): every command they rebuild is routed here by its class to
// the session's partner-command or remote-support receiver.
#pragma once

#include "network/RDSessionInformationMember.h"

namespace rdhelper {
class BCommand;
}

namespace rdnetwork {

class RDSessionInformation;

class DataAccumulator : public RDSessionInformationMember {
public:
    explicit DataAccumulator(RDSessionInformation& session) : m_Session(session) {}

    // A command without a class counts as a partner command; other classes than 4 and 12 are
    // dropped.
    virtual void ReceiveBCommand(rdhelper::BCommand& command);

protected:
    RDSessionInformation& m_Session;
};

} // namespace rdnetwork
