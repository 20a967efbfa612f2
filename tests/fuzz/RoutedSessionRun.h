// A routed session of the network side for fuzz targets, and work run on a strand and waited for
// (without a test framework: the fuzz build links none).
#pragma once

#include "ipc/CStrand.h"
#include "network/CommandHandlerRouting.h"
#include "transport/CarrierProducerContainer.h"
#include "transport/RemoteSession.h"

#include <functional>
#include <future>
#include <memory>

namespace rdfuzz {

inline void RunOnStrand(rdhelper::CStrand& strand, const std::function<void()>& work)
{
    std::promise<void> done;
    strand.Post([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

inline std::shared_ptr<rdasiolib::RemoteSession> MakeRoutedSession()
{
    rdasiolib::RemoteSessionHandlerFactories factories;
    factories.processCommandHandler = [](rdasiolib::RemoteSession& session) {
        return std::make_unique<rdnetwork::CommandHandlerRouting>(session);
    };
    factories.carrierProducerContainer = &rdasiolib::CreateDefaultCarrierProducerContainer;
    return std::make_shared<rdasiolib::RemoteSession>(rdasiolib::RemoteSession::Dir_Outgoing, factories);
}

} // namespace rdfuzz
