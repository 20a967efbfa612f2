/*
 * Drives the relay through Receive, with its links replaced by lambdas that record what it asks
 * for and keep the callbacks, so a test decides when an answer arrives. A packet first asks for
 * the recipient's public key; when the key arrives, the payload is sealed with it and the command
 * goes to the master, while an accompanying text waits in the process-wide pending texts. A ping
 * passes on strings made of local addresses and a port. Both kinds of request draw on one limited
 * number of places per OS session, which their callbacks free.
 */
#include "network/ControlCenterPacketRelay.h"

#include "core/BCommand.h"
#include "crypto/CEncryption.h"
#include "network/CMasterConnectorAsio.h"
#include "network/PendingAuthenticationTexts.h"
#include "platform/MonotonicClock.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/MasterKeyPairs.h"
#include "support/RecordingProcessConnector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace controlcenterpacketrelaytest {
namespace {

using rdhelper::BCommand;
using rdhelper::CEncryption;
using rdnetwork::ControlCenterPacketRelay;
using rdnetwork::PendingAuthenticationTexts;
using rdnetwork::PendingAuthenticationTextsInstance;
using rdnetwork::GetPublicKeyResponse;

// The requests built by Packet do not contain this number. It reaches the master as the sender
// because the relay takes it from the connector a request came through.
constexpr uint32_t kOwnId = 5000;
constexpr uint32_t kRecipient = 777;

class ControlCenterPacketRelayTest : public testing::Test {
protected:
    ControlCenterPacketRelayTest()
    {
        ControlCenterPacketRelay::Links links;
        // The callback is stored, not called, so the request stays in flight until the test runs
        // it.
        links.requestPublicKey = [this](uint32_t id, ControlCenterPacketRelay::KeyCallback done) {
            asked.push_back(id);
            keyAnswers.push_back(std::move(done));
        };
        links.sendToMaster = [this](BCommand& command, uint32_t senderId) {
            sent.push_back(command);
            senders.push_back(senderId);
        };
        // Read at the time of the call, so a test can change the addresses between two pings.
        links.localAddresses = [this] { return addresses; };
        links.ping = [this](const std::wstring& httpIn, const std::wstring& tcpIn, std::function<void()> done) {
            pings.emplace_back(httpIn, tcpIn);
            pingsDone.push_back(std::move(done));
        };
        relay = std::make_unique<ControlCenterPacketRelay>(links);
        // The pending texts are one instance for the whole process, so they are stopped at both
        // ends of a test and not handed on to the next.
        PendingAuthenticationTextsInstance().Stop();
    }
    ~ControlCenterPacketRelayTest() override { PendingAuthenticationTextsInstance().Stop(); }

    // The small numbers differ from one another so that a test can follow each to its place in the
    // outgoing command: 11 goes to parameter 2, 777 to 3, 44 to 7 and 77 to 8. Parameters 5 and 6,
    // the number and text to keep, are present only when a text should wait.
    static BCommand Packet(const std::string& payload, bool pending)
    {
        BCommand request(ControlCenterPacketRelay::kPacketType, BCommand::ClassIpcControl);
        request.SetParamU32(1, 11);
        request.SetParamU32(2, kRecipient);
        request.SetParam(3, payload.data(), int32_t(payload.size()));
        request.SetParamU32(4, 44);
        request.SetParamU32(7, 77);
        if (pending) {
            request.SetParamU32(5, 5);
            request.SetParamString(6, L"waiting for the answer");
        }
        return request;
    }
    // This test's own exchange key, as the master would hand it out for the recipient.
    static GetPublicKeyResponse OwnKey()
    {
        // The private keys are set first because the exported public key must be their
        // counterpart; otherwise the test could not open what the relay sealed.
        EXPECT_TRUE(CEncryption::SetPrivateKeys(rdtest::TestExchangePrivateKey, sizeof rdtest::TestExchangePrivateKey,
                                                rdtest::TestSignaturePrivateKey,
                                                sizeof rdtest::TestSignaturePrivateKey));
        std::vector<uint8_t> blob(CEncryption::PublicKeyBlobSize);
        // Goes in as the room in the buffer and comes back as the size of the blob, which is what
        // gets allocated and copied below.
        uint32_t length = uint32_t(blob.size());
        EXPECT_TRUE(CEncryption::ExportPublicKey(0, blob.data(), length));
        GetPublicKeyResponse key;
        key.result = GetPublicKeyResponse::kOK;
        key.keyData = rdhelper::ByteArrayTuple::Allocate(length);
        std::copy_n(blob.begin(), length, key.keyData.data.get());
        return key;
    }

    std::shared_ptr<rdtest::RecordingProcessConnector> gui =
        std::make_shared<rdtest::RecordingProcessConnector>(4, kOwnId);
    std::vector<uint32_t> asked;
    std::vector<ControlCenterPacketRelay::KeyCallback> keyAnswers;
    std::vector<BCommand> sent;
    std::vector<uint32_t> senders;
    std::vector<std::wstring> addresses;
    std::vector<std::pair<std::wstring, std::wstring>> pings;
    std::vector<std::function<void()>> pingsDone;
    // Declared last and therefore destroyed first, before the vectors its links write to.
    std::unique_ptr<ControlCenterPacketRelay> relay;
};

TEST_F(ControlCenterPacketRelayTest, APacketGoesToTheMasterSealedWithTheRecipientsKey)
{
    const std::string payload(300, 'p');
    ASSERT_TRUE(relay->Receive(Packet(payload, true), gui));
    ASSERT_EQ(asked, std::vector<uint32_t>{kRecipient});
    // The payload has to wait for the key, so nothing may reach the master between the request and
    // the answer.
    EXPECT_TRUE(sent.empty());
    keyAnswers[0](OwnKey());

    ASSERT_EQ(sent.size(), 1u);
    const BCommand& packet = sent[0];
    EXPECT_EQ(senders[0], kOwnId);
    EXPECT_EQ(packet.GetType(), 71);
    EXPECT_EQ(packet.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassAccount);
    EXPECT_EQ(packet.GetParamU32(249).value, 2u);
    EXPECT_EQ(packet.GetParamU32(1).value, kOwnId);
    EXPECT_EQ(packet.GetParamU32(2).value, 11u);
    EXPECT_EQ(packet.GetParamU32(3).value, kRecipient);
    EXPECT_EQ(packet.GetParamU32(7).value, 44u);
    EXPECT_EQ(packet.GetParamU32(8).value, 77u);
    EXPECT_EQ(packet.GetParamU8(6).value, 0x31);
    // Three RSA blocks, and the recipient's private key opens them to the payload.
    auto sealed = packet.GetParam(5);
    ASSERT_EQ(sealed.length, 3 * CEncryption::RsaBlockSize);
    // Decryption works in place, so it gets a copy. The length goes in as three blocks and comes
    // back as the 300 bytes of the payload.
    std::vector<uint8_t> opened(sealed.begin(), sealed.end());
    uint32_t length = uint32_t(opened.size());
    ASSERT_TRUE(CEncryption::RSADecrypt(opened.data(), length));
    EXPECT_EQ(std::string(opened.begin(), opened.begin() + length), payload);

    // The text waits where the partner's authentication takes it, until type 11 drops it.
    EXPECT_EQ(PendingAuthenticationTextsInstance().Take(kRecipient, 5), L"waiting for the answer");
    // Sends the packet again so that a text waits once more under recipient 777 and number 5, the
    // pair by which it is both taken and removed.
    ASSERT_TRUE(relay->Receive(Packet(payload, true), gui));
    keyAnswers.back()(OwnKey());
    BCommand remove(ControlCenterPacketRelay::kRemovePendingType, BCommand::ClassIpcControl);
    remove.SetParamU32(1, kRecipient);
    remove.SetParamU32(2, 5);
    ASSERT_TRUE(relay->Receive(remove, gui));
    EXPECT_EQ(PendingAuthenticationTextsInstance().Size(), 0u);
    EXPECT_EQ(PendingAuthenticationTextsInstance().Take(kRecipient, 5), L"");
}

// Without a key that seals it, the payload never leaves plain: nothing leaves, and nothing waits.
TEST_F(ControlCenterPacketRelayTest, WithoutAUsableKeyNothingIsSent)
{
    rdtest::LogCapture log(0);
    // Three answers that cannot seal anything: a failed request, a success with 20 zero or
    // arbitrary bytes that form no key, and a success with no key data.
    GetPublicKeyResponse failed;
    failed.result = GetPublicKeyResponse::kFailure;
    GetPublicKeyResponse garbage;
    garbage.result = GetPublicKeyResponse::kOK;
    garbage.keyData = rdhelper::ByteArrayTuple::Allocate(20);
    GetPublicKeyResponse empty;
    empty.result = GetPublicKeyResponse::kOK;
    for (const auto& answer : {failed, garbage, empty}) {
        relay->Receive(Packet("plain text", true), gui);
        // Each round adds one request, so the last callback belongs to the packet just received.
        keyAnswers.back()(answer);
    }
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(PendingAuthenticationTextsInstance().Size(), 0u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "no usable public key for 777"), 3);
}

// Each request is a connection to the master: a process that keeps sending them holds only a few
// at a time, and takes none from the processes of another OS session.
TEST_F(ControlCenterPacketRelayTest, MasterRequestsInFlightAreBoundedPerOSSession)
{
    rdtest::LogCapture log(0);
    const std::size_t bound = ControlCenterPacketRelay::kMaxMasterRequestsPerOSSession;
    const BCommand ping(ControlCenterPacketRelay::kPingClientType, BCommand::ClassIpcControl);
    // Each round makes one key request and one ping, so 2 * bound + 100 requests compete for the
    // bound. The surplus is dropped, yet Receive still returns true, which therefore does not mean
    // that a request went out.
    for (std::size_t i = 0; i < bound + 50; ++i) {
        EXPECT_TRUE(relay->Receive(Packet("p", true), gui));
        EXPECT_TRUE(relay->Receive(ping, gui));
    }
    EXPECT_EQ(asked.size() + pings.size(), bound);
    // At least 100 requests were dropped, so fewer than 20 lines shows that refusals are not
    // logged one by one.
    EXPECT_LT(rdtest::CountContaining(log.Lines(), "ControlCenterPacketRelay"), 20);

    const auto stranger = std::make_shared<rdtest::RecordingProcessConnector>(65534, 6000);
    EXPECT_TRUE(relay->Receive(ping, stranger));
    EXPECT_EQ(asked.size() + pings.size(), bound + 1);

    // An answer, a failed one too, frees its place.
    GetPublicKeyResponse failed;
    failed.result = GetPublicKeyResponse::kFailure;
    ASSERT_FALSE(keyAnswers.empty());
    // The two vectors only grow, so their sum counts requests ever made, not those in flight. A
    // place freed by a key answer goes to a ping here, and one freed by a ping goes to a key
    // request below.
    keyAnswers[0](failed);
    EXPECT_TRUE(relay->Receive(ping, gui));
    EXPECT_EQ(asked.size() + pings.size(), bound + 2);
    pingsDone.front()();
    EXPECT_TRUE(relay->Receive(Packet("p", false), gui));
    EXPECT_EQ(asked.size() + pings.size(), bound + 3);
}

TEST_F(ControlCenterPacketRelayTest, TheReachabilityTestNamesAtMostThreeLocalAddresses)
{
    // The expected text is the part before the port. Without addresses the separator remains,
    // giving ":80" and ":5938"; of five addresses the first three are named.
    const struct {
        std::vector<std::wstring> addresses;
        std::wstring expected;
    } cases[] = {
        {{}, L":"},
        {{L"10.0.0.1", L"192.168.1.7"}, L"10.0.0.1,192.168.1.7:"},
        {{L"1.1.1.1", L"2.2.2.2", L"3.3.3.3", L"4.4.4.4", L"5.5.5.5"}, L"1.1.1.1,2.2.2.2,3.3.3.3:"},
    };
    for (const auto& c : cases) {
        addresses = c.addresses;
        // Clears the records but completes no ping, so each case keeps a place taken. The loop
        // needs a bound of at least three.
        pings.clear();
        ASSERT_TRUE(relay->Receive(BCommand(ControlCenterPacketRelay::kPingClientType, BCommand::ClassIpcControl), gui));
        ASSERT_EQ(pings.size(), 1u);
        EXPECT_EQ(pings[0].first, c.expected + L"80");
        EXPECT_EQ(pings[0].second, c.expected + L"5938");
    }
    // The type alone is not enough: with another command class Receive returns false and leaves
    // the command to others.
    EXPECT_FALSE(relay->Receive(BCommand(ControlCenterPacketRelay::kPingClientType, BCommand::ClassAccount), gui));
}

} // namespace
} // namespace controlcenterpacketrelaytest
