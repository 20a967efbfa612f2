/*
 * Relays UDP datagrams between two loopback peers, A and B, and drops, duplicates, delays or
 * reorders them by settings kept per direction. Each peer talks to its own socket; what arrives
 * there leaves through the socket facing the other peer. One thread runs the receives and timers:
 * Handle decides a datagram's fate, records it, and then sends it or holds it back until later
 * ones have passed. The public methods change settings or copy records under the State's mutex.
 * Random choices come from generators started from the given seed.
 */
#include "support/UdpImpairmentRelay.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <list>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

namespace rdtest {

namespace {

using boost::asio::ip::udp;
using RelayBytes = std::vector<uint8_t>;

// A held datagram goes on by itself when no later one comes along for this long.
constexpr auto kRelayHoldLimit = std::chrono::milliseconds(100);

udp::endpoint RelayLoopbackPort(uint16_t port) { return udp::endpoint(boost::asio::ip::address_v4::loopback(), port); }

} // namespace

// Pending handlers hold a shared_ptr to the State, so it outlives each of them. It must therefore
// be owned by a shared_ptr before Start is called.
struct UdpImpairmentRelay::State : std::enable_shared_from_this<State> {
    // A datagram kept back for reordering, with the copies and delay already chosen on arrival. It
    // leaves when enough later ones have passed or when its limit timer fires, whichever comes
    // first.
    struct Held {
        RelayBytes bytes;
        uint64_t index;
        uint32_t waitFor;  // later datagrams still to pass
        uint32_t passed = 0;
        int copies;
        uint32_t delayMs;
        std::unique_ptr<boost::asio::steady_timer> limit;
    };
    // Binding to port 0 lets the system choose a free port. The sender and the receive buffer are
    // overwritten by each receive, while peer is the lasting destination for datagrams to this
    // side.
    struct Side {
        explicit Side(boost::asio::io_context& service) : socket(service, udp::endpoint(boost::asio::ip::address_v4::loopback(), 0)) {}
        udp::socket socket;
        std::optional<udp::endpoint> peer;
        udp::endpoint sender;
        RelayBytes receive = RelayBytes(65536);
    };

    // Declared before the sockets, timers and work guard that refer to it, so it is built first
    // and destroyed last.
    boost::asio::io_context service;
    // Keeps run() from returning while no handler is pending, until Stop resets it.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(service);
    std::array<Side, 2> sides{Side(service), Side(service)};
    mutable std::mutex mutex;
    std::array<Impairment, 2> impairments{};
    // One generator for each direction, so traffic one way does not change the random choices made
    // for the other.
    std::array<std::mt19937_64, 2> random;
    std::array<uint64_t, 2> counts{};
    std::array<std::list<Held>, 2> held;
    std::vector<Record> records;
    bool cut = false;
    // Read once, before the relay's thread uses the sockets.
    const std::array<uint16_t, 2> ports{sides[0].socket.local_endpoint().port(), sides[1].socket.local_endpoint().port()};
    std::thread thread;

    explicit State(uint64_t seed) : random{std::mt19937_64(seed), std::mt19937_64(seed ^ 0x9E3779B97F4A7C15ull)} {}

    // Both receives are queued before the thread exists, so the sockets are not touched from two
    // threads here.
    void Start()
    {
        for (int side = 0; side < 2; ++side)
            Receive(side);
        thread = std::thread([this] { service.run(); });
    }

    // The closing is posted because the sockets and held lists are used on the relay's thread.
    // Delayed sends are not cancelled: run() returns after their timers have expired and found the
    // socket closed, so the join can last as long as the longest remaining delay. Calling this
    // from the relay's own thread would make it join itself.
    void Stop()
    {
        boost::asio::post(service, [this] {
            for (Side& side : sides) {
                boost::system::error_code ignored;
                side.socket.close(ignored);
            }
            for (auto& list : held)
                for (Held& h : list)
                    h.limit->cancel();
            work.reset();
        });
        thread.join();
    }

    // A rate of 0 draws no number, so enabling an impairment shifts the later draws of its
    // direction. Draws lie below 1, so a rate of 1 hits.
    bool Roll(int direction, double rate)
    {
        return rate > 0 && std::uniform_real_distribution<double>(0, 1)(random[direction]) < rate;
    }

    // One receive is outstanding per side, and the next starts only after Handle has its own copy
    // of the bytes, as buffer and sender are reused.
    void Receive(int side)
    {
        Side& s = sides[side];
        s.socket.async_receive_from(boost::asio::buffer(s.receive), s.sender,
                                    [self = shared_from_this(), side](const boost::system::error_code& error, std::size_t size) {
                                        // A closed socket ends the loop. Other errors, such as a
                                        // refused port reported back by ICMP, skip Handle and
                                        // receiving goes on.
                                        if (error == boost::asio::error::operation_aborted || !self->sides[side].socket.is_open())
                                            return;
                                        if (!error)
                                            self->Handle(side, RelayBytes(self->sides[side].receive.begin(),
                                                                     self->sides[side].receive.begin() + static_cast<long>(size)));
                                        self->Receive(side);
                                    });
    }

    // A datagram that arrived from `side` goes to the other side, through the socket facing it.
    void Handle(int side, RelayBytes bytes)
    {
        const int direction = side == 0 ? kAToB : kBToA;
        const int target = 1 - side;
        std::lock_guard<std::mutex> lock(mutex);
        // The first sender becomes this side's peer unless SetPeers named one; later senders do
        // not replace it.
        if (!sides[side].peer)
            sides[side].peer = sides[side].sender;
        const Impairment impairment = impairments[direction];
        // The index counts arrivals per direction from 0, including those that are then cut or
        // dropped.
        Record record{static_cast<Direction>(direction), counts[direction]++, bytes.size(), Fate::Forwarded, 0, false, 0, 0};
        if (cut) {
            record.fate = Fate::Cut;
        } else if (!sides[target].peer) {
            record.fate = Fate::NoPeer;
        } else if (Roll(direction, impairment.drop)) {
            record.fate = Fate::Dropped;
        } else {
            record.copies = Roll(direction, impairment.duplicate) ? 2 : 1;
            record.delayMs = impairment.delayMs;
            // Jitter only adds: delayMs 10 with jitterMs 20 gives 10 to 30 ms. Unequal delays can
            // reorder datagrams too, without held being set.
            if (impairment.jitterMs > 0)
                record.delayMs += std::uniform_int_distribution<uint32_t>(0, impairment.jitterMs)(random[direction]);
        }
        std::vector<Held> released;
        if (record.fate == Fate::Forwarded) {
            // Runs before Hold, so a datagram does not count itself as one that passed. Cut,
            // dropped and peerless datagrams do not count either.
            released = PassHeld(direction);
            if (impairment.reorderDepth > 0 && Roll(direction, impairment.reorder)) {
                record.held = true;
                Hold(direction, std::move(bytes), record);
            } else {
                Send(target, bytes, record.copies, record.delayMs);
            }
        }
        records.push_back(record);
        // Released ones follow the datagram that freed them: if number 5 waits for two, and 6 and
        // 7 are sent without delay, the order is 6, 7, 5.
        for (Held& h : released)
            Release(direction, h);
    }

    // Expects the caller to hold the mutex, as do Hold and Release; locking it again here would
    // deadlock.
    std::vector<Held> PassHeld(int direction)
    {
        std::vector<Held> released;
        for (auto it = held[direction].begin(); it != held[direction].end();) {
            ++it->passed;
            if (it->passed >= it->waitFor) {
                it->limit->cancel();
                released.push_back(std::move(*it));
                it = held[direction].erase(it);
            } else {
                ++it;
            }
        }
        return released;
    }

    void Hold(int direction, RelayBytes bytes, const Record& record)
    {
        // The range from 1 to reorderDepth needs a depth of at least 1, which Handle checks before
        // calling.
        const uint32_t waitFor = std::uniform_int_distribution<uint32_t>(1, impairments[direction].reorderDepth)(random[direction]);
        held[direction].push_back(Held{std::move(bytes), record.index, waitFor, 0, record.copies, record.delayMs,
                                       std::make_unique<boost::asio::steady_timer>(service, kRelayHoldLimit)});
        const uint64_t index = record.index;
        // Looks the datagram up by index instead of keeping an iterator, because cancel() cannot
        // stop a handler already queued with success; the entry may then be gone, and nothing is
        // sent twice.
        held[direction].back().limit->async_wait([self = shared_from_this(), direction, index](const boost::system::error_code& error) {
            if (error)
                return;
            std::lock_guard<std::mutex> lock(self->mutex);
            auto& list = self->held[direction];
            for (auto it = list.begin(); it != list.end(); ++it) {
                if (it->index == index) {
                    Held h = std::move(*it);
                    list.erase(it);
                    self->Release(direction, h);
                    return;
                }
            }
        });
    }

    // Searches from the newest record, as a held datagram is usually recent. The passed count
    // stays below waitFor when the limit timer caused the release.
    void Release(int direction, Held& h)
    {
        for (auto it = records.rbegin(); it != records.rend(); ++it) {
            if (it->direction == direction && it->index == h.index) {
                it->passedWhileHeld = h.passed;
                break;
            }
        }
        Send(direction == kAToB ? 1 : 0, h.bytes, h.copies, h.delayMs);
    }

    void Send(int target, const RelayBytes& bytes, int copies, uint32_t delayMs)
    {
        if (delayMs == 0) {
            SendNow(target, bytes, copies);
            return;
        }
        // The handler captures the timer to keep it alive until it fires, and a copy of the bytes
        // because the caller's buffer is gone by then.
        auto timer = std::make_shared<boost::asio::steady_timer>(service, std::chrono::milliseconds(delayMs));
        timer->async_wait([self = shared_from_this(), timer, target, bytes, copies](const boost::system::error_code& error) {
            if (!error)
                self->SendNow(target, bytes, copies);
        });
    }

    void SendNow(int target, const RelayBytes& bytes, int copies)
    {
        Side& s = sides[target];
        if (!s.socket.is_open() || !s.peer)
            return;
        // Copies go out back to back, and a failed send is ignored, as a loss on a real path would
        // go unreported.
        for (int i = 0; i < copies; ++i) {
            boost::system::error_code ignored;
            s.socket.send_to(boost::asio::buffer(bytes), *s.peer, 0, ignored);
        }
    }
};

UdpImpairmentRelay::UdpImpairmentRelay(uint64_t seed) : m_State(std::make_shared<State>(seed)) { m_State->Start(); }

UdpImpairmentRelay::~UdpImpairmentRelay() { m_State->Stop(); }

uint16_t UdpImpairmentRelay::GetPortForA() const { return m_State->ports[0]; }

uint16_t UdpImpairmentRelay::GetPortForB() const { return m_State->ports[1]; }

// Port 0 leaves that side's peer as it is. Naming a peer lets datagrams reach a side that has not
// sent yet; without one they are recorded as NoPeer.
void UdpImpairmentRelay::SetPeers(uint16_t portA, uint16_t portB)
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    if (portA != 0)
        m_State->sides[0].peer = RelayLoopbackPort(portA);
    if (portB != 0)
        m_State->sides[1].peer = RelayLoopbackPort(portB);
}

// Applies to datagrams handled from now on; those held or delayed keep the copies and delay drawn
// on arrival.
void UdpImpairmentRelay::SetImpairment(Direction direction, const Impairment& impairment)
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    m_State->impairments[direction] = impairment;
}

// Affects new arrivals only: datagrams already held or delayed are still sent.
void UdpImpairmentRelay::Cut(bool cut)
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    m_State->cut = cut;
}

// Returns a snapshot. A held datagram appears as Forwarded at once, with passedWhileHeld 0 until
// it is released.
std::vector<UdpImpairmentRelay::Record> UdpImpairmentRelay::GetRecords() const
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    return m_State->records;
}

uint64_t UdpImpairmentRelay::Count(Direction direction, Fate fate) const
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    uint64_t count = 0;
    for (const Record& record : m_State->records)
        count += record.direction == direction && record.fate == fate;
    return count;
}

std::string UdpImpairmentRelay::Describe(const Record& record)
{
    // Indexed by the numeric value of Fate, so the names must keep the order of that enum.
    static const char* const kFates[] = {"forwarded", "dropped", "cut", "no-peer"};
    std::ostringstream line;
    line << (record.direction == kAToB ? "a>b " : "b>a ") << record.index << " " << record.size << " "
         << kFates[static_cast<int>(record.fate)] << " copies=" << record.copies << " held=" << record.held
         << " passed=" << record.passedWhileHeld << " delay=" << record.delayMs;
    return line.str();
}

} // namespace rdtest
