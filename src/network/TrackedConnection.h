// Connects a handler of a session member so that it runs only while the member's record lives.
#pragma once

#include "network/RDSessionInformation.h"

#include <memory>
#include <utility>

namespace rdnetwork {

// A record made outside the registry has no owner to track: its handler then outlives nothing.
template <class Signal, class Function>
void ConnectTracked(RDSessionInformation& session, Signal& signal, Function function)
{
    typename Signal::slot_type slot(std::move(function));
    if (const std::shared_ptr<RDSessionInformation> owner = session.WeakThis.lock())
        slot.track_foreign(std::weak_ptr<RDSessionInformation>(owner));
    signal.connect(slot);
}

} // namespace rdnetwork
