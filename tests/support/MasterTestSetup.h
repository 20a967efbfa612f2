// What a test of the master requests needs around the fake master: the test clock, transport
// settings that point at it (127.0.0.1 and its port) with this client's ID, IC and version, a
// machine identifier, the own key pair (the production master pair, so that it differs from the
// fake's test pair) known to the fake and the master key holder loaded with the test keys. Answers
// are recorded with their count. It goes only once every session started since it was made is
// gone: an answer comes before its session has closed, and one still closing at exit is a cycle
// of session, carrier and connection that the leak check reports.
#pragma once

#include "core/MID.h"
#include "core/MasterResponse.h"
#include "crypto/CEncryption.h"
#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "session/MIDHandling.h"
#include "support/DueTimers.h"
#include "support/Eventually.h"
#include "support/FakeMaster.h"
#include "support/MasterKeyPairs.h"
#include "transport/AsioSettings.h"
#include "transport/CAsioStatistics.h"
#include "transport/CProcessCommandHandlerMasterConnect.h"
#include "transport/MasterEncryption.h"
#include "transport/TransportSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdtest {

inline constexpr const wchar_t* kTestMIDText = L"0xa1b2c3d4e5f6_SERIAL42_MacVersion";

class FixedMIDHandling : public rdhelper::MIDHandling {
public:
    FixedMIDHandling() : MIDHandling(nullptr) {}
    std::wstring GetText() override { return kTestMIDText; }
    int32_t GetVersion() override { return 0; }
};

// Keeps its version in memory only.
class TestMID : public rdhelper::MID {
public:
    TestMID() : MID(nullptr)
    {
        AddProvider(std::make_shared<FixedMIDHandling>());
        RefreshAll();
    }
    void LoadVersion() override {}
    void StoreVersion() override {}
    int32_t GetBetaVersion() override { return 0; }
};

// Every answer a callback got, in order.
template <class Answer>
class Answers {
public:
    std::function<void(const Answer&)> Callback()
    {
        return [this](const Answer& answer) {
            std::lock_guard held(m_Lock);
            m_Answers.push_back(answer);
        };
    }
    bool WaitForFirst()
    {
        return Eventually([this] {
            std::lock_guard held(m_Lock);
            return !m_Answers.empty();
        });
    }
    std::size_t Count()
    {
        std::lock_guard held(m_Lock);
        return m_Answers.size();
    }
    Answer First()
    {
        std::lock_guard held(m_Lock);
        return m_Answers.at(0);
    }

private:
    std::mutex m_Lock;
    std::vector<Answer> m_Answers;
};

class MasterTestSetup {
public:
    static constexpr int32_t kClientIC = 55667788;

    MasterTestSetup()
        : MasterTestSetup(std::make_shared<rdasiolib::AsioSettings>([] { return std::vector<std::wstring>{}; }))
    {
    }
    // Around settings of the test's own, the network side's machine settings say.
    explicit MasterTestSetup(std::shared_ptr<rdasiolib::AsioSettings> own) : settings(std::move(own))
    {
        rdasiolib::CProcessCommandHandlerMasterConnect::RegisterProperties(*settings);
        settings->SetProperty(L"Gatewayname", std::wstring(L"127.0.0.1"), false, rdhelper::ChangedByLogic);
        settings->SetProperty(rdasiolib::CProcessCommandHandlerMasterConnect::kMasterPort, int32_t(master.Port()), false,
                              rdhelper::ChangedByLogic);
        settings->SetProperty(L"ClientIC", kClientIC, false, rdhelper::ChangedByLogic);
        settings->SetProperty(L"Version", std::wstring(L"15.1.2 F"), false, rdhelper::ChangedByLogic);
        settings->SetProperty(L"UseTestMasterKeys", true, false, rdhelper::ChangedByLogic);
        rdasiolib::SetTransportSettings(settings);
        rdhelper::MID::SetInstance(mid);
        EXPECT_TRUE(rdhelper::CEncryption::SetPrivateKeys(
            ProductionExchangePrivateKey, sizeof ProductionExchangePrivateKey, ProductionSignaturePrivateKey,
            sizeof ProductionSignaturePrivateKey));
        master.SetClientKeys(OwnBlob(0), OwnBlob(rdhelper::CEncryption::KeyKindSignature));
        rdasiolib::InitMasterEncryption();
    }
    ~MasterTestSetup()
    {
        EXPECT_TRUE(Eventually([this] { return LiveSessions() <= m_SessionsBefore; }))
            << LiveSessions() - m_SessionsBefore << " sessions still alive";
        rdasiolib::SetMasterEncryption(nullptr);
        rdhelper::MID::SetInstance(nullptr);
        rdasiolib::SetTransportSettings(nullptr);
    }

    void SetClientID(int32_t id) { settings->SetProperty(L"ClientID", id, false, rdhelper::ChangedByLogic); }

    // The test clock moves on and whatever fell due has run.
    void Pass(uint64_t milliseconds)
    {
        clock.Advance(milliseconds);
        RunDueTimers(*rdhelper::CIOService::GetIOService());
    }
    // Waits until the master saw the n-th link end, then lets the worker finish what followed.
    bool LinkEnded(std::size_t index = 0)
    {
        const bool ended = master.Router().WaitForLinkEnd(index);
        DrainService(*rdhelper::CIOService::GetIOService());
        return ended;
    }

    static std::vector<uint8_t> OwnBlob(int kind)
    {
        std::vector<uint8_t> blob(rdhelper::CEncryption::PublicKeyBlobSize);
        uint32_t length = static_cast<uint32_t>(blob.size());
        EXPECT_TRUE(rdhelper::CEncryption::ExportPublicKey(kind, blob.data(), length));
        return blob;
    }

private:
    static int64_t LiveSessions()
    {
        return rdasiolib::CAsioStatistics::GetInstance()->GetGauge(rdasiolib::CAsioStatistics::Gauge_RemoteSessionCount);
    }

    const int64_t m_SessionsBefore = LiveSessions();

public:
    rdplatform::ScopedManualClock clock;
    std::shared_ptr<rdasiolib::AsioSettings> settings;
    std::shared_ptr<TestMID> mid = std::make_shared<TestMID>();
    FakeMaster master;
};

} // namespace rdtest
