// This test process as a client of a fake master that runs as a process of its own (the
// end-to-end tests of the built program): its own legacy key pairs (the production master pair,
// which differ from the fake's test pair), written as public blobs to files that the fake master
// is given, and the transport settings that point the process's master requests at it.
//   rdtest::FakeMasterClient client;
//   FakeMasterProcess master(path, {"--client-keys", client.KeysArgument()});
//   client.Use(master.Port(), ownId);
#pragma once

#include "core/MID.h"
#include "crypto/CEncryption.h"
#include "ipc/CIOService.h"
#include "network/MachineSettings.h"
#include "settings/Property.h"
#include "support/MasterKeyPairs.h"
#include "support/MasterTestSetup.h"
#include "support/ScratchFolder.h"
#include "transport/AsioSettings.h"
#include "transport/CProcessCommandHandlerMasterConnect.h"
#include "transport/MasterEncryption.h"
#include "transport/TransportSettings.h"

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace rdtest {

// The I/O worker of this process makes the test's master requests; it lives on from an earlier
// test (in an earlier namespace, say), so it joins the calling thread's network namespace first.
inline bool MoveIOWorkerToThisNamespace()
{
    const int here = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (here < 0)
        return false;
    std::promise<bool> joined;
    boost::asio::post(*rdhelper::CIOService::GetIOService(), [&] { joined.set_value(::setns(here, CLONE_NEWNET) == 0); });
    auto answer = joined.get_future();
    const bool moved = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready && answer.get();
    ::close(here);
    return moved;
}

class FakeMasterClient {
public:
    FakeMasterClient()
    {
        EXPECT_TRUE(rdhelper::CEncryption::SetPrivateKeys(
            ProductionExchangePrivateKey, sizeof ProductionExchangePrivateKey, ProductionSignaturePrivateKey,
            sizeof ProductionSignaturePrivateKey));
        for (const auto& [file, kind] :
             {std::pair{&m_exchange, 0}, {&m_signature, int(rdhelper::CEncryption::KeyKindSignature)}}) {
            *file = m_folder.Path() / std::to_string(kind);
            const std::vector<uint8_t> blob = MasterTestSetup::OwnBlob(kind);
            std::ofstream(*file, std::ios::binary)
                .write(reinterpret_cast<const char*>(blob.data()), std::streamsize(blob.size()));
        }
    }
    ~FakeMasterClient()
    {
        rdasiolib::SetMasterEncryption(nullptr);
        rdhelper::MID::SetInstance(nullptr);
        rdasiolib::SetTransportSettings(nullptr);
    }
    FakeMasterClient(const FakeMasterClient&) = delete;
    FakeMasterClient& operator=(const FakeMasterClient&) = delete;

    // "EXCHANGE_BLOB_FILE:SIGNATURE_BLOB_FILE": the fake master's argument that makes it check and
    // seal for this client (--client-keys), or answer key look-ups with these keys (--machine-keys).
    std::string KeysArgument() const { return m_exchange.string() + ":" + m_signature.string(); }

    void Use(uint16_t masterPort, uint32_t clientId)
    {
        using rdhelper::ChangedByLogic;
        rdasiolib::CProcessCommandHandlerMasterConnect::RegisterProperties(*m_settings);
        m_settings->AddProperty(rdnetwork::MachineSettings::kConnectionProtocol, int32_t(8), 0x40000009,
                                rdhelper::PropertyType::Integer);
        m_settings->SetProperty(L"Gatewayname", std::wstring(L"127.0.0.1"), false, ChangedByLogic);
        m_settings->SetProperty(rdasiolib::CProcessCommandHandlerMasterConnect::kMasterPort, int32_t(masterPort), false,
                                ChangedByLogic);
        m_settings->SetProperty(L"ClientID", int32_t(clientId), false, ChangedByLogic);
        m_settings->SetProperty(L"UseTestMasterKeys", true, false, ChangedByLogic);
        rdasiolib::SetTransportSettings(m_settings);
        rdhelper::MID::SetInstance(m_mid);
        rdasiolib::InitMasterEncryption();
    }

private:
    ScratchFolder m_folder;
    std::filesystem::path m_exchange;
    std::filesystem::path m_signature;
    std::shared_ptr<rdasiolib::AsioSettings> m_settings =
        std::make_shared<rdasiolib::AsioSettings>([] { return std::vector<std::wstring>{}; });
    std::shared_ptr<TestMID> m_mid = std::make_shared<TestMID>();
};

} // namespace rdtest
