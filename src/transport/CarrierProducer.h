// Makes one further carrier of one type for a remote session, asynchronously (hole punching, the
// router's UDP link): the derived producer does the work and reports one result, the carrier or
// none with the activator that puts it to work, and then that it has finished. Each report reaches
// the producer's container at most once, from whatever thread the work ends on. The producer holds
// its session for as long as it lives.
#pragma once

#include "core/CCommandType.h"
#include "transport/CarrierActivators.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace rdhelper {
class CCommand;
}

namespace rdasiolib {

class Carrier;
class RemoteSession;

class CarrierProducer : public std::enable_shared_from_this<CarrierProducer> {
public:
    struct ProductionResult {
        rdhelper::CarrierType type = rdhelper::CarrierType::None;
        // None when the production failed.
        std::shared_ptr<Carrier> carrier;
        CarrierActivator activator = NoOpCarrierActivator();
    };
    using ProducedCallback = std::function<void(const ProductionResult&)>;
    using FinishedCallback = std::function<void(rdhelper::CarrierType)>;

    CarrierProducer(std::shared_ptr<RemoteSession> session, ProducedCallback onProduced, FinishedCallback onFinished);
    virtual ~CarrierProducer();
    CarrierProducer(const CarrierProducer&) = delete;
    CarrierProducer& operator=(const CarrierProducer&) = delete;

    // A protocol command from the partner for this production.
    virtual void ProcessCommand(const rdhelper::CCommand& command) = 0;
    // Begins the production; called by its creator right after construction.
    virtual void Start() = 0;
    // Abandons the production once, however often and from wherever it is called.
    void Stop();
    bool IsStopped() const { return m_Stopped; }

protected:
    virtual void DoStop() = 0;
    // The result, successful or not; only the first call is heard.
    void DeliverCarrier(rdhelper::CarrierType type, std::shared_ptr<Carrier> carrier, CarrierActivator activator);
    // Only the first call is heard.
    void NotifyFinished(rdhelper::CarrierType type);
    const std::shared_ptr<RemoteSession>& GetSession() const { return m_Session; }

private:
    const std::shared_ptr<RemoteSession> m_Session;
    // The work may end on another thread than a stop or the other report.
    std::mutex m_CallbackLock;
    ProducedCallback m_OnProduced;
    FinishedCallback m_OnFinished;
    std::atomic<bool> m_Stopped{false};
};

} // namespace rdasiolib
