#include "network/EncryptionNegotiation.h"

#include "core/CCommand.h"
#include "core/Logging.h"
#include "network/CCommandReceiver.h"
#include "network/CCommandSender.h"
#include "network/CInterProcessNetwork.h"
#include "network/NegotiateEncryptionV1.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformation.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "transport/RemoteSession.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/format.hpp>

namespace rdnetwork {

namespace {

constexpr const wchar_t* kBaseClass = L"NegotiateEncryptionBase";

// The second version is not built yet: it refuses every session, after Create has returned, so
// that the owner never sees its result before it holds the object.
class NegotiateEncryptionV2Unavailable : public EncryptionNegotiation {
public:
    NegotiateEncryptionV2Unavailable(const std::shared_ptr<RDSessionInformation>& session, uint32_t role,
                                     Finished finished)
        : EncryptionNegotiation(session, role, std::move(finished))
    {
    }

    void RequestEncryption() override {}

    void Fail()
    {
        RD_LOG(rdhelper::LogLevel::Error,
               LogPrefix(L"NegotiateEncryptionV2", L"Create") + L"version 2 is not available, negotiation failed");
        ReportResult(false);
    }
};

void PostFailure(const std::shared_ptr<NegotiateEncryptionV2Unavailable>& negotiation,
                 const std::shared_ptr<RDSessionInformation>& session)
{
    auto fail = [weak = std::weak_ptr(negotiation)] {
        if (const auto alive = weak.lock())
            alive->Fail();
    };
    if (const auto transport = session->RemoteSession.lock())
        transport->GetStrand().Post(std::move(fail));
    else
        boost::asio::post(*rdhelper::CIOService::GetIOService(), std::move(fail));
}

} // namespace

std::shared_ptr<EncryptionNegotiation> EncryptionNegotiation::Create(uint32_t version,
                                                                     const std::shared_ptr<RDSessionInformation>& session,
                                                                     uint32_t role, Finished finished)
{
    if (!session)
        return nullptr;
    std::shared_ptr<EncryptionNegotiation> negotiation;
    if (version == kVersion1) {
        negotiation = std::make_shared<NegotiateEncryptionV1>(session, role, std::move(finished));
    } else if (version == kVersion2) {
        auto unavailable = std::make_shared<NegotiateEncryptionV2Unavailable>(session, role, std::move(finished));
        unavailable->ConnectFilter(unavailable);
        PostFailure(unavailable, session);
        return unavailable;
    } else {
        return nullptr;
    }
    negotiation->ConnectFilter(negotiation);
    return negotiation;
}

EncryptionNegotiation::EncryptionNegotiation(const std::shared_ptr<RDSessionInformation>& session, uint32_t role,
                                             Finished finished)
    : m_Session(*session), m_WeakSession(session), m_Role(role), m_Finished(std::move(finished))
{
    if (role == kRoleInitiator)
        m_Session.EncryptionStatus = kStatusAwaitingConfirmation;
}

EncryptionNegotiation::~EncryptionNegotiation() = default;

void EncryptionNegotiation::ConnectFilter(const std::shared_ptr<EncryptionNegotiation>& self)
{
    if (!m_Session.CCommandReceiverMember)
        return;
    EncryptionNegotiation* raw = self.get();
    CCommandReceiver::Filter::slot_type slot(
        [raw](const rdhelper::CCommand& command) { return raw->ReceivedEncryptCommand(command); });
    // The signal holds the object only while it calls the slot; once the owner has let go, the
    // slot is skipped and dropped.
    slot.track_foreign(std::weak_ptr<EncryptionNegotiation>(self));
    m_Filter = m_Session.CCommandReceiverMember->FilterSignal.connect(slot, boost::signals2::at_back);
}

bool EncryptionNegotiation::ReceivedEncryptCommand(const rdhelper::CCommand& command)
{
    switch (command.GetType()) {
    case kCmdRequestNoEncryption:
        RD_LOG(rdhelper::LogLevel::Error,
               LogPrefix(kBaseClass, L"ReceivedEncryptCommand") + L"CMD_REQUESTNOENCRYPTION rejected!");
        ReportResult(false);
        return true;
    case kCmdEncryptionRequestFailed:
        RD_LOG(rdhelper::LogLevel::Error, LogPrefix(kBaseClass, L"ReceivedEncryptCommand") +
                                              L"Encryption failed by partner, terminating session");
        ReportResult(false);
        return true;
    case kCmdConfirmEncryption:
        CmdConfirmEncryption();
        return true;
    default:
        return false;
    }
}

bool EncryptionNegotiation::CmdConfirmEncryption()
{
    const uint32_t status = m_Session.EncryptionStatus.load();
    if (status != kStatusAwaitingConfirmation) {
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"CmdConfirmEncryption: invalid encryption status %1%") % status);
        ReportResult(false);
        return false;
    }
    if (const auto network = InterProcessNetworkInstance.Get())
        network->SendStatusMessage(m_Session.OSSessionID, 0, kTextEncryptActivated, std::wstring(), std::wstring());
    RD_LOG(rdhelper::LogLevel::Info, L"Encryption confirmed by partner");
    return true;
}

void EncryptionNegotiation::ReportResult(bool success)
{
    Finished finished = std::move(m_Finished);
    m_Finished = nullptr;
    if (finished)
        finished(success);
}

void EncryptionNegotiation::SendNegotiationCommand(const rdhelper::CCommand& command)
{
    if (m_Session.CCommandSenderMember)
        m_Session.CCommandSenderMember->Send(command, {}, {}, CCommandSender::kSelectorActive);
}

std::wstring EncryptionNegotiation::LogPrefix(const wchar_t* className, const wchar_t* method) const
{
    return (boost::wformat(L"%1%[%2%]::%3%(): ") % className % m_Session.RemoteSessionID % method).str();
}

} // namespace rdnetwork
