#include "network/SecureNetwork.h"

#include "core/BCommand.h"
#include "core/CRCmdAck.h"
#include "core/Logging.h"
#include "core/PropertyValue.h"
#include "crypto/CertificateRoots.h"
#include "crypto/CryptoKeyRSA.h"
#include "crypto/SecureNetworkImplementation.h"
#include "crypto/SecureNetworkRetryLogic.h"
#include "network/ISecureNetworkRouter.h"
#include "network/MachineSettings.h"
#include "settings/Property.h"
#include "settings/Settings.h"
#include "settings/SlotValue.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <utility>

namespace rdnetwork {

namespace {

// Machine domain, never sent to other processes.
constexpr uint32_t kCertificateFlags = 0x40000011;

rdhelper::ByteArrayTuple TupleOf(const rdhelper::ByteBuffer& buffer)
{
    return buffer.GetTuple();
}

} // namespace

void SecureNetwork::RegisterProperties(rdhelper::Settings& settings)
{
    using namespace rdhelper::PropertyType;
    if (!settings.HasProperty(kCertificateKey))
        settings.AddProperty(kCertificateKey, rdhelper::ByteArrayTuple(), kCertificateFlags, ByteArray);
    if (!settings.HasProperty(kPrivateKeyKey))
        settings.AddProperty(kPrivateKeyKey, rdhelper::ByteArrayTuple(), kCertificateFlags,
                             ByteArray | StorageMarker256);
}

std::shared_ptr<SecureNetwork::State> SecureNetwork::ProcessState()
{
    // Kept to the end of the process, like the I/O service the connections run on.
    static auto* state = new std::shared_ptr<State>(CreateState());
    return *state;
}

SecureNetwork::SecureNetwork(std::shared_ptr<rdhelper::Settings> settings,
                             std::shared_ptr<ISecureNetworkRouter> router, std::shared_ptr<State> state)
    : rdencrypt::SecureNetwork(std::move(state)), m_settings(std::move(settings)), m_router(std::move(router))
{
    if (!m_settings || !m_router)
        throw std::invalid_argument("rdnetwork::SecureNetwork: settings and router are required");
    RegisterProperties(*m_settings);
    const std::shared_ptr<State>& shared = GetState();
    std::lock_guard lock(shared->mutex);
    if (shared->setUp)
        return;
    shared->setUp = true;
    LoadCertificateData();
    WatchLogin();
}

SecureNetwork::~SecureNetwork() = default;

void SecureNetwork::WatchLogin()
{
    if (!m_settings->HasProperty(kLoggedInKey))
        return;
    // Weak: the settings must not keep the machine's connections alive.
    std::weak_ptr<rdencrypt::SecureNetworkImplementation> weak = Implementation();
    std::weak_ptr<rdhelper::Settings> settings = m_settings;
    const rdhelper::BoolChangedSlot reset = [weak, settings](const std::wstring& key, bool) {
        auto implementation = weak.lock();
        auto current = settings.lock();
        // The signal passes the previous value; what counts is the new one.
        if (implementation && current && !current->GetBool(key))
            implementation->ResetConnections();
    };
    GetState()->settingsWatch = m_settings->ConnectChanged(kLoggedInKey, reset);
}

void SecureNetwork::LoadCertificateData()
{
    const std::shared_ptr<State>& state = GetState();
    const rdhelper::ByteArrayTuple certificate = m_settings->GetByteArray(kCertificateKey);
    const rdhelper::ByteArrayTuple key = m_settings->GetByteArray(kPrivateKeyKey);
    if (certificate.empty() || key.empty())
        return;
    try {
        rdencrypt::CertificateData loaded;
        loaded.certificate = rdencrypt::Certificate(rdhelper::ByteBuffer(certificate.data, certificate.length, true));
        if (!loaded.certificate.IsValid())
            throw std::runtime_error("the stored certificate does not parse");
        loaded.privateKey =
            std::make_shared<rdencrypt::CryptoKeyRSA>(rdhelper::ByteBuffer(key.data, key.length, true));
        state->own = std::move(loaded);
    } catch (const std::exception& e) {
        rdhelper::LogException(L"Could not import certificate and key:", e);
    }
}

void SecureNetwork::SendBCommand(uint32_t id, const rdhelper::BCommand& command, SendCallback callback)
{
    auto self = std::static_pointer_cast<SecureNetwork>(Self());
    GetState()->retryLogic->Send(
        id, command,
        [self](uint32_t target, const rdhelper::BCommand& message, rdhelper::RetryHandle::AckCallback ack) {
            self->Implementation()->SendBCommand(self, target, message, std::move(ack));
        },
        std::move(callback));
}

uint32_t SecureNetwork::GetSenderID()
{
    return GetOwnID();
}

uint32_t SecureNetwork::GetOwnID()
{
    return static_cast<uint32_t>(m_settings->GetClientID());
}

void SecureNetwork::RequestCurrentTime(TimeCallback callback)
{
    m_router->RequestRouterTime(std::move(callback));
}

std::vector<uint32_t> SecureNetwork::GetAdditionalIDs()
{
    std::vector<uint32_t> ids = m_router->GetAdditionalIDs();
    const uint32_t own = GetOwnID();
    ids.erase(std::remove(ids.begin(), ids.end(), own), ids.end());
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

std::vector<uint32_t> SecureNetwork::GetOwnIDs()
{
    // The router's list with the own ID, sorted and unique, in one pass over one list: every
    // received secure packet asks for it.
    std::vector<uint32_t> ids = m_router->GetAdditionalIDs();
    ids.push_back(GetOwnID());
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

void SecureNetwork::SendBCommand(uint32_t id, const rdhelper::BCommand& command, ResponseCallback callback,
                                 bool sendAsOwnID)
{
    const uint32_t sender = sendAsOwnID ? GetOwnID() : GetSenderID();
    const std::vector<uint32_t> own = GetOwnIDs();
    if (!std::binary_search(own.begin(), own.end(), id)) {
        m_router->SendRouterCommand(sender, id, command, std::move(callback));
        return;
    }
    // To ourselves: the acknowledgement's content is the answer, as the routers would carry it.
    auto ack = rdhelper::CRCmdAck::Create([callback](rdhelper::CRCmdAck::TContent& content) {
        if (!callback)
            return;
        if (content.result != rdrcmd::AckResult_Success) {
            callback(rdrcmd::AckResultToErrorCode(content.result), rdhelper::BCommand());
            return;
        }
        rdhelper::BCommand answer;
        if (content.payloadLength != 0)
            answer = rdhelper::BCommand::FromBuffer({content.payloadLength, content.payload});
        callback({}, answer);
    });
    ReceiveCommand(command, id, sender, ack);
}

rdencrypt::CertificateData SecureNetwork::GetCertificateData()
{
    std::lock_guard lock(GetState()->mutex);
    return GetState()->own;
}

void SecureNetwork::SetCertificateData(const rdencrypt::CertificateData& data)
{
    const rdhelper::ByteArrayTuple certificate =
        data.certificate.IsValid() ? TupleOf(data.certificate.Serialize()) : rdhelper::ByteArrayTuple();
    const rdhelper::ByteArrayTuple key =
        data.privateKey ? TupleOf(data.privateKey->ExportFullKey()) : rdhelper::ByteArrayTuple();
    // Two stores at once must not leave the certificate of one and the key of the other. Saved
    // outside the state's lock: change signals of the settings run on this thread and may read it.
    std::lock_guard save(GetState()->saveMutex);
    {
        std::lock_guard lock(GetState()->mutex);
        GetState()->own = data;
    }
    m_settings->SetProperty(kCertificateKey, certificate, false, rdhelper::ChangedByLogic);
    m_settings->SetProperty(kPrivateKeyKey, key, false, rdhelper::ChangedByLogic);
}

rdencrypt::Certificate SecureNetwork::GetRootCertificate()
{
    const bool test = m_settings->GetBool(MachineSettings::kUseTestMasterKeys);
    // Every certificate the test root signed passes from now on: worth a line once per process.
    static std::atomic<bool> warned{false};
    if (test && !warned.exchange(true))
        RD_LOG(rdhelper::LogLevel::Warning,
               L"SecureNetwork::GetRootCertificate(): UseTestMasterKeys is set, certificates are checked against the "
               L"test root");
    return rdencrypt::GetRootCertificate(test);
}

} // namespace rdnetwork
