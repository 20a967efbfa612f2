// Arbitrary bytes as the payload of the CMD_REQUESTCONNECT that a LAN caller sends after its
// identification, taken by the accepting side's handler. The reader keeps exactly the first 48
// bytes and refuses shorter payloads; the handler starts the incoming session (and fills the
// record from the request) only for a full request that names the LAN placeholder, and leaves
// the record as it was otherwise.
//
// A handler takes only the first request of its session, and a refused request leaves its
// handler and record as they were: one identified caller serves the inputs until one is taken;
// that input ends the session and identifies a new caller for the next.
#include "../support/SilentRemoteSession.h"
#include "StrandPool.h"
#include "core/CCommand.h"
#include "core/CLogging.h"
#include "network/AcceptRequestConnect.h"
#include "network/CTerminalServer.h"
#include "network/CommandHandlerRoutingLan.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "ipc/CIOService.h"
#include "transport/IdentifyRecord.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>

using rdnetwork::CommandHandlerRoutingLan;

namespace {

constexpr uint32_t kCallerId = 123456789;
constexpr uint32_t kIncoming = 4;

void CheckReader(const uint8_t* data, size_t size)
{
    const auto request = rdhelper::tRequestConnect::FromBytes(data, size);
    if (size < rdhelper::tRequestConnect::kSize) {
        if (request)
            std::abort();
        return;
    }
    if (!request || !std::equal(request->bytes.begin(), request->bytes.end(), data))
        std::abort();
}

rdhelper::CCommand CallerIdentify()
{
    rdasiolib::IdentifyRecord record;
    record.clientId = kCallerId;
    record.constant = rdasiolib::IdentifyRecord::kConstant;
    record.version = rdasiolib::IdentifyRecord::kOwnVersion;
    const auto bytes = record.ToBytes();
    return rdhelper::CCommand(rdhelper::CMD_IDENTIFY, bytes.data(), uint32_t(bytes.size()));
}

// Waits until what was posted to the I/O worker before has run.
void DrainWorker()
{
    std::promise<void> done;
    boost::asio::post(*rdhelper::CIOService::GetIOService(), [&done] { done.set_value(); });
    done.get_future().wait();
}

// A LAN caller that has identified itself: its transport, the accepting side's handler and the
// record the identification made.
struct Caller {
    std::shared_ptr<rdtest::SilentRemoteSession> transport;
    std::unique_ptr<CommandHandlerRoutingLan> handler;
    std::shared_ptr<rdnetwork::RDSessionInformation> record;

    Caller()
        : transport(std::make_shared<rdtest::SilentRemoteSession>(rdasiolib::RemoteSession::Dir_Incoming)),
          handler(std::make_unique<CommandHandlerRoutingLan>(*transport, false))
    {
        handler->ProcessGatewayCommand(CallerIdentify(), rdhelper::CarrierType::Router, nullptr);
        record = handler->GetSessionInformation();
        if (!record || record->PartnerID != kCallerId)
            std::abort();
    }

    // The started session's last work runs on the I/O worker: done within the input, its memory
    // is freed by the input that made it and libFuzzer sees no leak to scan the heap for.
    ~Caller()
    {
        handler.reset();
        record.reset();
        rdnetwork::RDSessionInformationManager::GetInstance()->Shutdown();
        DrainWorker();
        DrainWorker();
        transport.reset();
        DrainWorker();
    }
};

std::unique_ptr<Caller>& TheCaller()
{
    static auto* const caller = new std::unique_ptr<Caller>;
    return *caller;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::FillStrandPool();
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    // No console user: a started session ends at once for want of an OS session, and nothing of
    // it outlives the input.
    rdnetwork::CTerminalServer::SetInstance(std::make_shared<rdnetwork::CTerminalServer>([] { return int64_t(-1); }));
    rdnetwork::RDSessionInformationManager::CreateInstance();
    TheCaller() = std::make_unique<Caller>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CheckReader(data, size);
    if (size > rdhelper::CCommand::MaxPayloadLength)
        return 0;

    std::unique_ptr<Caller>& caller = TheCaller();
    const auto& record = caller->record;
    caller->handler->ProcessGatewayCommand(rdhelper::CCommand(rdhelper::CMD_REQUESTCONNECT, data, uint32_t(size)),
                                           rdhelper::CarrierType::Router, nullptr);
    const auto request = rdhelper::tRequestConnect::FromBytes(data, size);
    const bool taken = request && request->RemoteClientID() == CommandHandlerRoutingLan::kLanPlaceholderID;
    if (taken) {
        if (record->Direction != kIncoming || record->PartnerID != request->SourceClientID() ||
            record->DialledPartnerID != request->SourceClientID() ||
            record->TargetID != CommandHandlerRoutingLan::kLanPlaceholderID ||
            record->SessionMode.ActionID != request->ActionID())
            std::abort();
        // The old caller goes before the new one identifies, within this input.
        caller.reset();
        caller = std::make_unique<Caller>();
    } else if (record->Direction != 0 || record->PartnerID != kCallerId || record->DialledPartnerID != 0 ||
               record->TargetID != 0 || record->SessionMode.ActionID != 0) {
        std::abort();
    }
    return 0;
}
