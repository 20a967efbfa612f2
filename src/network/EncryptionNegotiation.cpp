#include "network/EncryptionNegotiation.h"

#include "core/Logging.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "network/EncryptionNegotiationBase.h"
#include "network/NegotiateEncryptionV1.h"
#include "network/RDSessionInformation.h"
#include "transport/RemoteSession.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace rdnetwork {

namespace {

// The second version is not built yet: it refuses every session, after Create has returned, so
// that the owner never sees its result before it holds the object.
class NegotiateEncryptionV2Unavailable : public NegotiateEncryptionBase {
public:
    NegotiateEncryptionV2Unavailable(const std::shared_ptr<RDSessionInformation>& session, uint32_t role,
                                     Finished finished)
        : NegotiateEncryptionBase(session, role, std::move(finished))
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
    std::shared_ptr<NegotiateEncryptionBase> negotiation;
    if (version == kVersion1) {
        negotiation = std::make_shared<NegotiateEncryptionV1>(session, role, std::move(finished));
    } else if (version == kVersion2) {
        auto unavailable = std::make_shared<NegotiateEncryptionV2Unavailable>(session, role, std::move(finished));
        NegotiateEncryptionBase::ConnectFilter(unavailable);
        PostFailure(unavailable, session);
        return unavailable;
    } else {
        return nullptr;
    }
    NegotiateEncryptionBase::ConnectFilter(negotiation);
    return negotiation;
}

EncryptionNegotiation::~EncryptionNegotiation() = default;

void EncryptionNegotiation::RequestEncryption() {}

} // namespace rdnetwork


