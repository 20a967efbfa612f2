// Two parts. Short inputs go as text to the router-time reader and to the router clock's reader of
// the time server's answer: a refusal must be one of the two exceptions; a time either accepts
// must print in the basic form and read back as the same time.
// Every input also runs as a script of subscription requests (IPC control type 106, as bytes of a
// command or a raw action parameter) from a few connections, relayed times, changes of the clock's
// time and connections that go: everything sent must be one router-time command, never more than
// the script allows, and once the connections have gone no subscription may remain.
#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "ipc/CProcessConnector.h"
#include "ipc/RouterTimeText.h"
#include "network/IRDClock.h"
#include "network/RDRouterClock.h"
#include "network/RDRouterClockSubscriptions.h"
#include "../support/QuietLogging.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/signals2/signal.hpp>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

template <class Parse>
void Check(const std::string& text, Parse parse)
{
    boost::posix_time::ptime time;
    try {
        time = parse(text);
    } catch (const std::invalid_argument&) {
        return;
    } catch (const std::out_of_range&) {
        return;
    }
    const std::string printed = rdhelper::WStringToUtf8(rdinterprocessbase::FormatRouterTime(time));
    if (parse(printed) != time || printed.size() > text.size() + 5)
        std::abort();
}

class ScriptClock : public rdnetwork::IRDClock {
public:
    boost::posix_time::ptime GetTime() override { return time; }
    void Resynchronize() override {}
    void SetTimeAvailableCallback(TimeCallback) override {}
    boost::signals2::connection ConnectTimeReceived(const TimeReceivedSlot& slot) override
    {
        return signal.connect(slot);
    }
    void Stop() override {}
    void Start() override {}

    boost::posix_time::ptime time{boost::posix_time::not_a_date_time};
    boost::signals2::signal<void(const std::wstring&)> signal;
};

// Counts what it is sent and checks that it is a router-time command.
class CountingConnector : public rdhelper::CProcessConnector {
public:
    CountingConnector(int32_t pid, bool verified) : CProcessConnector({}), m_pid(pid), m_verified(verified)
    {
        SetProcessID(uint32_t(pid));
    }
    bool SendBCommand(const rdhelper::BCommand& command) override
    {
        if (command.GetType() != 107 ||
            command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value != rdhelper::BCommand::ClassIpcControl ||
            command.GetParamString(1).length == 0)
            std::abort();
        ++sent;
        return true;
    }
    std::shared_ptr<rdhelper::BCommand> ReadBCommand() override { return nullptr; }
    void Stop() override {}
    void Close(EventFuncError) override {}
    int GetConnectorType() const override { return ConnectorTypeIntraProcess; }
    std::shared_ptr<rdhelper::CStrand> GetEventStrand() const override { return nullptr; }
    std::optional<int32_t> GetVerifiedProcessID() const override
    {
        return m_verified ? std::optional<int32_t>(m_pid) : std::nullopt;
    }

    uint64_t sent = 0;

private:
    const int32_t m_pid;
    const bool m_verified;
};

// Made once: the handle and the clock it follows.
struct Fixture {
    std::shared_ptr<ScriptClock> clock = std::make_shared<ScriptClock>();
    rdnetwork::RDRouterClockSubscriptions subscriptions;
    Fixture() { subscriptions.SetRouterClock(clock); }
};

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_pos >= m_size; }
    uint8_t Byte() { return Empty() ? 0 : m_data[m_pos++]; }
    // Up to `count` bytes, fewer at the end.
    std::pair<const uint8_t*, size_t> Bytes(size_t count)
    {
        const size_t taken = std::min(count, m_size - std::min(m_pos, m_size));
        const uint8_t* at = m_data + std::min(m_pos, m_size);
        m_pos += taken;
        return {at, taken};
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

constexpr size_t kConnections = 4;

void RunScript(Fixture& fixture, const uint8_t* data, size_t size)
{
    std::array<std::shared_ptr<CountingConnector>, kConnections> connections;
    std::array<uint64_t, kConnections> allowed{};
    fixture.clock->time = boost::posix_time::ptime(boost::posix_time::not_a_date_time);
    Reader in(data, size);
    const auto connection = [&](uint8_t which) -> std::shared_ptr<CountingConnector>& {
        std::shared_ptr<CountingConnector>& slot = connections[which % kConnections];
        if (!slot) {
            // Peers that share process IDs, and some the kernel cannot name.
            slot = std::make_shared<CountingConnector>(int32_t(int8_t(which)) / 8, (which & 4) != 0);
            allowed[which % kConnections] = 0;
        }
        return slot;
    };
    while (!in.Empty()) {
        const uint8_t op = in.Byte();
        switch (op % 4) {
        case 0: {
            const uint8_t which = in.Byte();
            const auto [bytes, length] = in.Bytes(in.Byte() % 48);
            rdhelper::BCommand request;
            if (length == 0 || request.TryDeserialize(bytes, int32_t(length)) == 0) {
                request = rdhelper::BCommand(rdnetwork::RDRouterClockSubscriptions::kRequestType,
                                             rdhelper::BCommand::ClassIpcControl);
                if (length != 0)
                    request.SetParam(rdnetwork::RDRouterClockSubscriptions::kParamAction, bytes, int32_t(length));
            }
            std::shared_ptr<CountingConnector>& target = connection(which);
            // A request answers with at most one command.
            ++allowed[which % kConnections];
            fixture.subscriptions.ReceiveRequest(request, target);
            break;
        }
        case 1: {
            const auto [bytes, length] = in.Bytes(in.Byte() % 24);
            std::wstring text(bytes, bytes + length);
            if (text.empty())
                text = L"20240131T235959";
            for (size_t i = 0; i < kConnections; ++i)
                allowed[i] += connections[i] != nullptr;
            fixture.clock->signal(text);
            break;
        }
        case 2:
            connections[in.Byte() % kConnections].reset();
            break;
        case 3: {
            uint64_t micros = 0;
            const auto [bytes, length] = in.Bytes(sizeof micros);
            std::memcpy(&micros, bytes, length);
            if (length == 0) {
                fixture.clock->time = boost::posix_time::ptime(boost::posix_time::not_a_date_time);
                break;
            }
            constexpr uint64_t kCentury = uint64_t(100) * 366 * 24 * 3600 * 1000000;
            fixture.clock->time = boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1)) +
                                  boost::posix_time::microseconds(int64_t(micros % kCentury));
            break;
        }
        }
        for (size_t i = 0; i < kConnections; ++i)
            if (connections[i] && connections[i]->sent > allowed[i])
                std::abort();
    }
    for (auto& slot : connections)
        slot.reset();
    if (!fixture.subscriptions.GetImpl()->GetLiveSubscribers().empty() ||
        fixture.subscriptions.GetImpl()->GetSubscriberCount() != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture fixture;
    if (size <= 64) {
        const std::string text(reinterpret_cast<const char*>(data), size);
        Check(text, &rdinterprocessbase::ParseRouterTime);
        Check(text, &rdnetwork::RDRouterClock::ParseAnswerTime);
    }
    if (size <= 4096)
        RunScript(fixture, data, size);
    return 0;
}
