// Drives a transmitter over a memory stream with a random sequence of acknowledgements, aborts,
// stops, new data and new transmissions, some of them called from inside the transmitter's own
// callback. The input's first bytes choose the stream's size and the partner's version; each
// further byte is one step (its low bits the operation, its high bit: run it from the next
// callback instead). No package may be larger than the control's package size, no event may have
// an unknown code, and once the transmitter is gone no thread of it may be left.
#include "core/CLogging.h"
#include "data/ByteStream.h"
#include "data/TransmissionControl.h"
#include "data/Transmitter.h"
#include "FuzzInput.h"
#include "../support/QuietLogging.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using rddatatransceiver::ByteStream;
using rddatatransceiver::TransmissionControl;
using rddatatransceiver::Transmitter;
using rddatatransceiver::TransmitterEvent;

class FuzzOwner {
public:
    void Take(const TransmitterEvent& event)
    {
        if (event.code < TransmitterEvent::PackageRead || event.code > TransmitterEvent::Aborted)
            std::abort();
        if (event.code == TransmitterEvent::PackageRead && event.size > largestPackage)
            std::abort();
        int step = -1;
        std::function<void(int)> run;
        {
            std::lock_guard lock(m_lock);
            if (!m_deferred.empty()) {
                step = m_deferred.back();
                m_deferred.pop_back();
            }
            run = m_run;
        }
        if (step >= 0 && run)
            run(step);
    }
    void SetRun(std::function<void(int)> run)
    {
        std::lock_guard lock(m_lock);
        m_run = std::move(run);
    }
    void Defer(int step)
    {
        std::lock_guard lock(m_lock);
        if (m_deferred.size() < 8)
            m_deferred.push_back(step);
    }

    uint32_t largestPackage = 0;

private:
    std::mutex m_lock;
    std::function<void(int)> m_run;
    std::vector<int> m_deferred;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdfuzz::FuzzInput input(data, size);
    const size_t streamSize = size_t(uint16_t(input.I16())) * 3; // up to about six packages
    const int32_t version = input.Byte() & 3;
    auto bytes = std::make_shared<const std::vector<uint8_t>>(streamSize, uint8_t(0x5A));
    auto control = std::make_shared<TransmissionControl>(TransmissionControl::kModePrivateStream, version);
    auto owner = std::make_shared<FuzzOwner>();
    owner->largestPackage = TransmissionControl::kDefaultPackageSize;

    // The one owning reference, which a step may drop, on the fuzz thread or inside the callback.
    std::mutex holderLock;
    std::shared_ptr<Transmitter> holder = std::make_shared<Transmitter>(
        owner,
        [](const std::shared_ptr<void>& o, const TransmitterEvent& e) {
            if (o)
                static_cast<FuzzOwner*>(o.get())->Take(e);
        },
        1, 2, control, rdhelper::ParticipantIdentifier());
    auto drop = [&] {
        std::shared_ptr<Transmitter> last;
        std::lock_guard lock(holderLock);
        last.swap(holder);
        return last;
    };
    auto step = [&, weak = std::weak_ptr<Transmitter>(holder)](int operation) {
        std::shared_ptr<Transmitter> t = weak.lock();
        if (!t)
            return;
        switch (operation) {
        case 6: t->Abort(); break;
        case 7: t->Stop(); break;
        case 8: t->SetTransmissionData(std::make_shared<ByteStream>(bytes)); break;
        case 9: t->Transmit(0, 0, 0); break;
        case 10: t->Transmit(0, -1, 0); break;
        case 11: t->SignalNoData(); break;
        case 12: {
            // Dropped here, the transmitter goes when `t` does: inside a callback, on its own thread.
            const std::shared_ptr<Transmitter> last = drop();
            break;
        }
        default: t->Ack(); break;
        }
    };
    owner->SetRun(step);

    if (const auto t = std::weak_ptr<Transmitter>(holder).lock()) {
        t->SetTransmissionData(std::make_shared<ByteStream>(bytes));
        t->Transmit(0, -1, 0);
    }
    while (!input.Empty()) {
        const uint8_t choice = input.Byte();
        if (choice & 0x80)
            owner->Defer(choice & 15);
        else
            step(choice & 15);
    }
    drop().reset();
    owner->SetRun(nullptr);

    // A transmitter dropped from its own callback lets its thread end on its own.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Transmitter::LiveThreads() != 0) {
        if (std::chrono::steady_clock::now() > limit)
            std::abort();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return 0;
}
