// A remote session's producers of further carriers, at most one per carrier type: asks its
// creation operation for a producer when the session wants a carrier, passes the partner's
// protocol commands to the producer they concern, and hands each produced carrier with its
// activator to the requester's callback on the session's strand. A producer's entry stays taken
// until the producer reports that it has finished. The plain container produces nothing; the
// network layer's routed sessions bring one that makes UDP carriers. Owned by its session; every
// operation but the two producer callbacks runs on the session's strand.
#pragma once

#include "core/CCommandType.h"
#include "transport/CarrierProducer.h"

#include <array>
#include <functional>
#include <memory>

namespace rdhelper {
class CCommand;
}

namespace rdasiolib {

class Carrier;
class RemoteSession;

class CarrierProducerContainer {
public:
    using OnCarrier =
        std::function<void(rdhelper::CarrierType, const std::shared_ptr<Carrier>&, const CarrierActivator&)>;
    struct ProducerEntry {
        std::shared_ptr<CarrierProducer> producer;
        OnCarrier onCarrier;
    };
    static constexpr std::size_t kEntryCount = 4;

    explicit CarrierProducerContainer(RemoteSession& session);
    virtual ~CarrierProducerContainer();
    CarrierProducerContainer(const CarrierProducerContainer&) = delete;
    CarrierProducerContainer& operator=(const CarrierProducerContainer&) = delete;

    // The answer comes through onCarrier: at once with no carrier when no producer can be made,
    // later from the producer otherwise; a second request while a producer works is dropped.
    void RequestNewCarrier(rdhelper::CarrierType type, bool initiate, OnCarrier onCarrier);
    // A started producer for the type, or none; the plain container refuses every type.
    virtual std::shared_ptr<CarrierProducer> CreateCarrierProducer(rdhelper::CarrierType type, bool initiate);
    virtual void ProcessCommand(const rdhelper::CCommand&) {}
    // ProcessCommand with a copy, through the session's strand.
    void PostCommand(const rdhelper::CCommand& command);
    // The type's entry, after asking the session for a producer when it has none.
    ProducerEntry& GetProducer(rdhelper::CarrierType type);
    // Stops every producer; their entries go when they report their finish.
    void StopAllProducers();
    bool HasProducer(rdhelper::CarrierType type) const;

    // The producers' reports, from any thread; each goes on on the session's strand. A carrier that
    // arrives after its producer's finish is ended.
    void OnCarrierProduced(const CarrierProducer::ProductionResult& result);
    void OnProductionFinished(rdhelper::CarrierType type);

protected:
    RemoteSession& GetSession() const { return m_Session; }
    // The two reports bound to this container, for the producers that CreateCarrierProducer makes.
    CarrierProducer::ProducedCallback ProducedCallback();
    CarrierProducer::FinishedCallback FinishedCallback();

private:
    static bool IsEntryType(rdhelper::CarrierType type) { return std::size_t(type) < kEntryCount; }

    std::array<ProducerEntry, kEntryCount> m_Entries;
    RemoteSession& m_Session;
};

// The container of sessions that never produce further carriers (keep-alive, master, ping, LAN).
std::shared_ptr<CarrierProducerContainer> CreateDefaultCarrierProducerContainer(RemoteSession& session);

} // namespace rdasiolib
