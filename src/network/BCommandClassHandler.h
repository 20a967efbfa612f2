// The base of the session members that send or receive the BCommands of one command class: every
// command is announced, may be taken by a filter, is handled, and then announced as handled.
#pragma once

#include "network/CommandFilter.h"
#include "network/ListenedSignal.h"
#include "network/RDSessionInformationMember.h"

#include <boost/signals2/signal.hpp>

namespace rdhelper {
class BCommand;
}

namespace rdnetwork {

class RDSessionInformation;

class BCommandClassHandler : public RDSessionInformationMember {
public:
    using Notify = ListenedSignal<boost::signals2::signal<void(rdhelper::BCommand&)>>;
    using Filter = ListenedSignal<boost::signals2::signal<bool(rdhelper::BCommand&),
                                                          CommandFilter<rdhelper::BCommand&>::ConsumeFirstFulfilled>>;

    explicit BCommandClassHandler(RDSessionInformation& session) : m_Session(session) {}

    // Notify, then filter (a taker ends it there), then handle, then After. A signal that never
    // had a slot is not emitted.
    void ProcessBCommand(rdhelper::BCommand& command);

    Notify NotifySignal;
    Filter FilterSignal;
    Notify AfterSignal;

protected:
    virtual void HandleBCommandInternal(rdhelper::BCommand& command) = 0;

    RDSessionInformation& m_Session;
};

} // namespace rdnetwork
