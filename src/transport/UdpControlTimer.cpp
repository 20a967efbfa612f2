#include "transport/UdpControlTimer.h"

#include "ipc/CDeadlineTimer.h"
#include "ipc/CStrand.h"

#include <cstdint>

namespace rdasiolib {

namespace {

class StrandControlTimer : public IUdpControlTimer {
public:
    explicit StrandControlTimer(rdhelper::CStrand* strand) : m_Strand(strand), m_Timer(strand->GetIOService()) {}
    ~StrandControlTimer() override { Cancel(); }

    void Arm(std::chrono::milliseconds interval, Expiry expiry) override
    {
        const uint64_t generation = ++*m_Generation;
        m_Timer.ExpiresAfter(interval);
        m_Timer.AsyncWait([strand = m_Strand, current = std::weak_ptr<uint64_t>(m_Generation), generation,
                           expiry = std::move(expiry)](const boost::system::error_code& error) {
            if (error)
                return;
            strand->Dispatch([current, generation, expiry] {
                // A cancel or a new arming on the strand after the wait completed wins.
                const std::shared_ptr<uint64_t> now = current.lock();
                if (now && *now == generation)
                    expiry();
            });
        });
    }

    void Cancel() override
    {
        ++*m_Generation;
        m_Timer.Cancel();
    }

private:
    rdhelper::CStrand* m_Strand;
    rdhelper::CDeadlineTimer m_Timer;
    // Read and written on the strand only; shared so that a late expiry finds the timer gone.
    std::shared_ptr<uint64_t> m_Generation = std::make_shared<uint64_t>(0);
};

} // namespace

UdpControlTimerFactory MakeStrandTimerFactory(rdhelper::CStrand* strand)
{
    return [strand] { return std::make_unique<StrandControlTimer>(strand); };
}

} // namespace rdasiolib
