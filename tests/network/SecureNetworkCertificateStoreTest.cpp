#include "network/SecureNetwork.h"

#include "crypto/Certificate.h"
#include "crypto/CryptoKeyRSA.h"
#include "crypto/SecureNetworkImplementation.h"
#include "network/ISecureNetworkRouter.h"
#include "network/MachineSettings.h"
#include "settings/StoragePlist.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ScratchFolder.h"
#include "support/TestCertificates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

constexpr uint32_t kMachineID = 123456789;

class UnusedRouter : public rdnetwork::ISecureNetworkRouter {
public:
    void SendRouterCommand(uint32_t, uint32_t, const rdhelper::BCommand&, ResponseCallback) override {}
    void RequestRouterTime(TimeCallback) override {}
    std::vector<uint32_t> GetAdditionalIDs() override { return {}; }
};

// One start of the machine: its settings loaded from the machine domain's file, and a front over
// a state of its own, as a new process would make it.
struct MachineStart {
    std::shared_ptr<rdnetwork::MachineSettings> settings = std::make_shared<rdnetwork::MachineSettings>();
    std::shared_ptr<rdencrypt::SecureNetwork::State> state = rdencrypt::SecureNetwork::CreateState();
    std::shared_ptr<rdnetwork::SecureNetwork> front;

    MachineStart()
    {
        settings->SetStorage(rdhelper::CreatePlistStorage(1));
        EXPECT_TRUE(settings->LoadFromStorage(rdhelper::CreatePlistStorage(1), {}));
        front = std::make_shared<rdnetwork::SecureNetwork>(settings, std::make_shared<UnusedRouter>(), state);
    }
    ~MachineStart() { state->implementation->Shutdown(); }
};

std::vector<uint8_t> Bytes(const rdhelper::ByteBuffer& buffer)
{
    return std::vector<uint8_t>(buffer.GetData().get(), buffer.GetData().get() + buffer.GetLength());
}

class SecureNetworkCertificateStoreTest : public testing::Test {
protected:
    SecureNetworkCertificateStoreTest()
    {
        rdhelper::StoragePlist::SetMachineWideTestForTesting([] { return true; });
    }
    ~SecureNetworkCertificateStoreTest() override
    {
        rdhelper::StoragePlist::SetMachineWideTestForTesting(nullptr);
        rdencrypt::SecureNetwork::ResetShutdownForTesting();
    }

    // The log capture points the machine folder elsewhere: the folders made after it win.
    rdtest::LogCapture log;
    rdtest::ScopedConfigFolders folders;
};

TEST_F(SecureNetworkCertificateStoreTest, TheCertificateAndItsKeySurviveARestartAndTheKeyIsNeverStoredInClear)
{
    const std::shared_ptr<rdencrypt::CryptoKeyRSA> key = rdtest::CachedRsaKey(1);
    const rdencrypt::Certificate certificate = rdtest::IssueMachineCertificate(kMachineID, {}, key);
    {
        MachineStart first;
        first.front->SetCertificateData({certificate, key});
    }

    MachineStart second;
    const rdencrypt::CertificateData loaded = second.front->GetCertificateData();
    ASSERT_TRUE(loaded.certificate.IsValid());
    EXPECT_EQ(Bytes(loaded.certificate.Serialize()), Bytes(certificate.Serialize()));
    ASSERT_TRUE(loaded.privateKey);
    EXPECT_EQ(Bytes(loaded.privateKey->ExportFullKey()), Bytes(key->ExportFullKey()));

    // The machine domain's one file is the owner's alone, and what it holds for the key is not
    // the key: no 32-byte stretch of the packed key occurs in it.
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folders.MachineConfig()))
        if (entry.is_regular_file() && entry.path().extension() == ".plist")
            files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(std::filesystem::status(files[0]).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::optional<rdhelper::ByteArrayTuple> stored =
        rdhelper::CreatePlistStorage(1)->ReadByteArray(rdnetwork::SecureNetwork::kPrivateKeyKey);
    ASSERT_TRUE(stored && stored->length > 0);
    const std::vector<uint8_t> raw(stored->data.get(), stored->data.get() + stored->length);
    const std::vector<uint8_t> packed = Bytes(key->ExportFullKey());
    for (size_t at = 0; at + 32 <= packed.size(); at += 32)
        EXPECT_EQ(std::search(raw.begin(), raw.end(), packed.begin() + at, packed.begin() + at + 32), raw.end())
            << "key bytes " << at << " stored as they are";
}

TEST_F(SecureNetworkCertificateStoreTest, AStoredPairThatDoesNotReadStartsWithoutACertificate)
{
    {
        MachineStart first;
        first.front->SetCertificateData({rdtest::IssueMachineCertificate(kMachineID, {}, rdtest::CachedRsaKey(1)),
                                         rdtest::CachedRsaKey(1)});
        // A key that cannot be read back, next to a good certificate.
        auto broken = rdhelper::ByteArrayTuple::Allocate(48);
        std::fill_n(broken.data.get(), 48, uint8_t(0x5A));
        first.settings->SetProperty(rdnetwork::SecureNetwork::kPrivateKeyKey, broken, false,
                                    rdhelper::ChangedByLogic);
    }
    MachineStart second;
    const rdencrypt::CertificateData loaded = second.front->GetCertificateData();
    EXPECT_FALSE(loaded.certificate.IsValid());
    EXPECT_FALSE(loaded.privateKey);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Could not import certificate and key:"), 1);
}

} // namespace
