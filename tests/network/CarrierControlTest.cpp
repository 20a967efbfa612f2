/*
 * Checks how network protocol numbers become transport protocols, and what CarrierControl answers
 * about the carriers of a session it reaches through its owner. The owner points to the session
 * weakly and the session to its carriers weakly, while the fixture keeps both alive, so a test can
 * take either away. Place puts a carrier at a selector; then the control is asked and its answer
 * or the log is compared.
 */
#include "network/CarrierControl.h"
#include "network/NetworkToConnectionProtocol.h"

#include "core/CCommandType.h"
#include "support/Eventually.h"
#include "support/FakeCarrier.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <map>

using rdasiolib::ConnectionTables;
using rdasiolib::RemoteSession;
using rdhelper::CarrierProtocol;
using rdhelper::CarrierType;
using rdnetwork::CarrierControl;

namespace {

TEST(NetworkToConnectionProtocol, MapsEachNetworkProtocolAndLogsTheRest)
{
    rdtest::LogCapture log;
    const std::pair<uint32_t, ConnectionTables::ConnectionProtocol> known[] = {
        {1, ConnectionTables::Http}, {2, ConnectionTables::HttpFast}, {4, ConnectionTables::Port443},
        {8, ConnectionTables::Tcp}};
    for (const auto& [network, transport] : known)
        EXPECT_EQ(rdnetwork::NetworkToConnectionProtocol(network), transport) << network;
    // This count has to come before the unknown values are tried, because the capture keeps their
    // lines.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "unexpected ConnectionProtocol"), 0);

    // 3 (1|2) and 15 (1|2|4|8) consist of known bits and still fall back to Tcp: a number is
    // matched whole, not bit by bit.
    for (const uint32_t other : {0u, 3u, 15u, 16u, 0xFFFFFFFFu}) {
        EXPECT_EQ(rdnetwork::NetworkToConnectionProtocol(other), ConnectionTables::Tcp) << other;
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "NetworkToConnectionProtocol(): unexpected ConnectionProtocol " +
                                                           std::to_string(other)),
                  1)
            << other;
    }
    EXPECT_EQ(rdnetwork::GetAllNetworkProtocols(), 15u);
}

// A session whose carriers the test places at selectors.
class SelectorSession : public rdtest::FakeRemoteSession {
public:
    SelectorSession() : FakeRemoteSession(Dir_Outgoing, SessionType_Unknown) {}
    std::shared_ptr<rdasiolib::Carrier> GetCarrier(uint32_t selector) const override
    {
        const auto found = carriers.find(selector);
        // A selector without an entry and one whose carrier has expired both give null.
        return found == carriers.end() ? nullptr : found->second.lock();
    }
    std::map<uint32_t, std::weak_ptr<rdasiolib::Carrier>> carriers;
};

class KindCarrier : public rdtest::FakeCarrier {
public:
    KindCarrier(std::shared_ptr<SelectorSession> session, CarrierProtocol kind, rdhelper::CarrierType type)
        : FakeCarrier(std::move(session)), m_kind(kind), m_type(type)
    {
    }
    uint32_t GetTransportKind() const override { return static_cast<uint32_t>(m_kind); }
    rdhelper::CarrierType GetCarrierKind() const override { return m_type; }

private:
    CarrierProtocol m_kind;
    rdhelper::CarrierType m_type;
};

class Owner : public rdnetwork::RemoteSessionOwner {
public:
    std::weak_ptr<RemoteSession> GetRemoteSession() const override { return session; }
    std::weak_ptr<RemoteSession> session;
};

class CarrierControlTest : public testing::Test {
protected:
    CarrierControlTest() { owner.session = session; }

    void Place(uint32_t selector, CarrierProtocol kind, CarrierType type = CarrierType::Router)
    {
        // The session's map holds a weak pointer, so without this list the new carrier would
        // expire at once.
        carriers.push_back(std::make_shared<KindCarrier>(session, kind, type));
        session->carriers[selector] = carriers.back();
    }

    std::shared_ptr<SelectorSession> session = std::make_shared<SelectorSession>();
    std::vector<std::shared_ptr<KindCarrier>> carriers;
    Owner owner;
    // Takes the owner by reference, so the owner must stay declared above it.
    CarrierControl control{owner};
};

TEST_F(CarrierControlTest, DescribesTheCarriersInUse)
{
    struct Case {
        const char* name;
        std::vector<std::tuple<uint32_t, CarrierProtocol, CarrierType>> placed;
        std::wstring description;
    };
    // The carrier at 1000 comes first and the one at 1001 follows in parentheses. A UDP carrier at
    // 3 adds +UDP to both, but nothing when the carrier at 1000 is UDP itself. With 1000 empty the
    // separating space remains, hence the leading space in the row for 1001 alone.
    const Case cases[] = {
        {"nothing", {}, L""},
        {"one fast HTTP carrier", {{1000, CarrierProtocol::HttpFast, CarrierType::Router}}, L"HttpFast"},
        {"active without UDP", {{1000, CarrierProtocol::Tcp, CarrierType::Router}, {1001, CarrierProtocol::Http, CarrierType::Router}},
         L"Tcp (Http)"},
        {"both with UDP",
         {{1000, CarrierProtocol::Tcp, CarrierType::Router},
          {1001, CarrierProtocol::Http, CarrierType::Router},
          {3, CarrierProtocol::Udp, CarrierType::UdpToRouter}},
         L"Tcp+UDP (Http+UDP)"},
        {"a UDP carrier in use", {{1000, CarrierProtocol::Udp, CarrierType::UdpToPartner}, {3, CarrierProtocol::Udp, CarrierType::UdpToRouter}},
         L"UDP"},
        {"only the other one", {{1001, CarrierProtocol::Port443, CarrierType::Router}}, L" (Port443)"},
        {"an unknown kind", {{1000, CarrierProtocol(9), CarrierType::Router}}, L"???"},
    };
    for (const Case& c : cases) {
        // The rows share one session: a carrier left at 1000 would change the result of the row
        // that fills 1001 alone.
        session->carriers.clear();
        carriers.clear();
        for (const auto& [selector, kind, type] : c.placed)
            Place(selector, kind, type);
        EXPECT_EQ(control.GetCarrierDescription(), c.description) << c.name;
    }
}

TEST_F(CarrierControlTest, ReachesTheLiveSession)
{
    rdtest::LogCapture log;
    Place(1000, CarrierProtocol::Tcp);
    EXPECT_EQ(control.GetCarrier(1000), carriers.back());
    EXPECT_EQ(control.GetCarrier(-1), nullptr);
    EXPECT_EQ(control.GetActiveCarrierType(), int32_t(CarrierType::Router));
    control.RequestCarrier(2, 1);
    // The failure may be logged after RequestCarrier has returned, so the line is waited for.
    EXPECT_TRUE(rdtest::Eventually(
        [&] { return rdtest::CountContaining(log.Lines(), "request carrier UdpToPartner failed!") == 1; }));
}

TEST_F(CarrierControlTest, AnswersNothingOnceTheSessionHasGone)
{
    rdtest::LogCapture log;
    Place(1000, CarrierProtocol::Tcp);
    // The fixture still holds the session and its carrier; emptying the owner's pointer is enough
    // to turn the answers into null, 0 and an empty text.
    owner.session.reset();
    EXPECT_EQ(control.GetCarrier(1000), nullptr);
    EXPECT_EQ(control.GetActiveCarrierType(), 0);
    EXPECT_EQ(control.GetCarrierDescription(), L"");
    control.RequestCarrier(2, 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "request carrier"), 0);
}

} // namespace
