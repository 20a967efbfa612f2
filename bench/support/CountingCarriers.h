// Carriers for the connection benchmarks: they count what their connection hands them and send
// nothing, over a session of the test support that records nothing the benchmarks read.
#pragma once

#include "../tests/support/FakeRemoteSession.h"
#include "transport/Carrier.h"
#include "transport/HttpCarrier.h"
#include "transport/ICmdBuffer.h"
#include "transport/IConnection.h"
#include "transport/RemoteSession.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace rdbench {

// Counts bytes as they arrive, on any thread; waits for a total.
struct ByteCount {
    std::mutex lock;
    std::condition_variable changed;
    uint64_t total = 0;

    void Add(uint64_t bytes)
    {
        std::lock_guard held(lock);
        total += bytes;
        changed.notify_all();
    }
    void WaitFor(uint64_t target)
    {
        std::unique_lock held(lock);
        changed.wait(held, [&] { return total >= target; });
    }
};

struct CountingSession : rdtest::FakeRemoteSession {
    explicit CountingSession(Direction direction, RemoteSessionType type = SessionType_KeepAliveConnection)
        : FakeRemoteSession(direction, type)
    {
    }
    std::weak_ptr<rdasiolib::Carrier>& carrier = m_Carrier;
};

// The least a TCP carrier does, with a session of its own.
struct CountingCarrier : rdtest::StubStreamCarrier<rdasiolib::TcpCarrierBase> {
    std::shared_ptr<CountingSession> session;
    ByteCount received;

    CountingCarrier() : CountingCarrier(std::make_shared<CountingSession>(rdasiolib::RemoteSession::Dir_Outgoing)) {}
    explicit CountingCarrier(std::shared_ptr<CountingSession> owner)
        : StubStreamCarrier(owner, owner->GetStrand()), session(std::move(owner))
    {
    }
    CarrierType GetType() const override { return Type_Tcp; }
    bool CanReconnect() override { return false; }
    rdhelper::CarrierType GetCarrierKind() const override { return rdhelper::CarrierType::Router; }
    void AddConnection(const std::shared_ptr<rdasiolib::IConnection>&, uint32_t) override {}
    void ReceiveData(const std::shared_ptr<rdasiolib::ICmdBuffer>& bytes) override { received.Add(bytes->Size()); }
    void EndCarrier(bool, std::shared_ptr<rdasiolib::IConnection>) override {}
    void ConnectionRemoved(const std::shared_ptr<rdasiolib::IConnection>&) override {}
    bool QueueCommand(const rdhelper::CCommand&, Handler, Handler, bool) override { return false; }
};

// The same for a tunnel session's carrier, at either end.
struct CountingHttpCarrier : rdtest::StubStreamCarrier<rdasiolib::HttpCarrier> {
    using StubStreamCarrier::StubStreamCarrier;
    ByteCount received;

    void ReceiveData(const std::shared_ptr<rdasiolib::ICmdBuffer>& bytes) override { received.Add(bytes->Size()); }
    void EndCarrier(bool, std::shared_ptr<rdasiolib::IConnection>) override {}
    bool QueueCommand(const rdhelper::CCommand&, Handler, Handler, bool) override { return false; }
};

} // namespace rdbench
