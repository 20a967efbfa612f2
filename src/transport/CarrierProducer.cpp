#include "transport/CarrierProducer.h"

#include "transport/RemoteSession.h"

#include <utility>

namespace rdasiolib {

CarrierProducer::CarrierProducer(std::shared_ptr<RemoteSession> session, ProducedCallback onProduced,
                                 FinishedCallback onFinished)
    : m_Session(std::move(session)), m_OnProduced(std::move(onProduced)), m_OnFinished(std::move(onFinished))
{
}

CarrierProducer::~CarrierProducer() = default;

void CarrierProducer::Stop()
{
    if (!m_Stopped.exchange(true))
        DoStop();
}

void CarrierProducer::DeliverCarrier(rdhelper::CarrierType type, std::shared_ptr<Carrier> carrier,
                                     CarrierActivator activator)
{
    ProductionResult result{type, std::move(carrier)};
    if (activator)
        result.activator = std::move(activator);
    ProducedCallback callback;
    {
        std::lock_guard held(m_CallbackLock);
        callback.swap(m_OnProduced);
    }
    if (callback)
        callback(result);
}

void CarrierProducer::NotifyFinished(rdhelper::CarrierType type)
{
    FinishedCallback callback;
    {
        std::lock_guard held(m_CallbackLock);
        callback.swap(m_OnFinished);
    }
    if (callback)
        callback(type);
}

} // namespace rdasiolib
