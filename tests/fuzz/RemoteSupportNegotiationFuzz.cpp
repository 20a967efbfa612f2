// The request for a session that a partner sends an incoming remote-support session, with any
// version and flags (of any length, or none), flags from the login that decide instead, any
// edition, sent again, and before or after the partner subscribed to the control stream. Whatever
// arrives, the session answers at most once; an answer carries this side's version 2, the
// negotiated version and flags exactly as the partner's values give them (only the low five bits,
// version 2 adding its own), the support kind exactly when the flags ask for it and never 0, and
// it names the control stream only when it was not held back for the subscription.
#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "core/RSCommandType.h"
#include "gui/host/RSModuleServerFactory.h"
#include "ipc/InterProcessShared.h"
#include "remotesupport/CSessionIncomingRemoteSupport.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/DataStream.h"
#include "../support/FakeInterProcess.h"
#include "../support/MakeStream.h"
#include "../support/QuietLogging.h"
#include "FuzzInput.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdtest::MakeStream;
using rdremotesupport::CSessionIncomingRemoteSupport;

namespace {

constexpr uint32_t kSession = 73002;
constexpr uint32_t kOwnControl = 511;
constexpr uint32_t kControlType = 14;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// A parameter of exactly `size` bytes most of the time, else of another length or none.
std::optional<std::vector<uint8_t>> Value(rdfuzz::FuzzInput& input, std::size_t size)
{
    const uint8_t shape = input.Byte();
    if (shape % 8 == 7)
        return std::nullopt;
    std::vector<uint8_t> bytes = input.Bytes(size);
    bytes.resize(shape % 8 == 6 ? (shape >> 3) % 12 : size, 0);
    return bytes;
}

BCommand Request(rdfuzz::FuzzInput& input, std::optional<std::vector<uint8_t>>& version,
                 std::optional<std::vector<uint8_t>>& flags)
{
    BCommand request(rdhelper::RSCmdRequestSession, BCommand::ClassRemoteSupport);
    version = Value(input, 4);
    flags = Value(input, 8);
    if (version)
        request.SetParam(1, version->data(), int32_t(version->size()));
    if (flags)
        request.SetParam(2, flags->data(), int32_t(flags->size()));
    return request;
}

template <class T>
T Little(const std::vector<uint8_t>& bytes)
{
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value |= T(bytes[i]) << (8 * i);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdtest::SwitchLoggingOff();
    rdfuzz::FuzzInput input(data, size);
    rdhelper::SetModuleType(input.Byte() % 32);
    const auto link = std::make_shared<rdtest::FakeInterProcess>();
    rdshared::InterProcessSharedInstance.Set(link);
    {
        const ParticipantIdentifier own = ParticipantIdentifier::FromClientAndSession(11, kSession);
        const ParticipantIdentifier partner = ParticipantIdentifier::FromClientAndSession(22, kSession);
        auto params = std::make_shared<rdshared::CConnectParam>();
        params->SessionID = kSession;
        params->SetConnectionMode(rdshared::CConnectParam::ModeRemoteSupport);
        const uint8_t login = input.Byte();
        params->LoginValue23 = (login & 1) ? (uint64_t(input.Byte()) | (uint64_t(input.Byte()) << 40)) : 0;
        params->ParticipantManager = std::make_shared<rdshared::CParticipantManager>();
        params->ParticipantManager->SetConnectParams(params);
        params->ParticipantManager->SetMyParticipantIdentifier(own);
        const auto socket = rdshared::CPseudoSocket::GetOrCreate(kSession);
        const auto session =
            CSessionIncomingRemoteSupport::Create(socket, params, std::make_shared<rdgui::RSModuleServerFactory>());
        Check(session != nullptr);
        session->CreateModuleStream(kControlType);
        const bool subscribedFirst = login & 2;
        if (subscribedFirst)
            session->RemoteSupportStreamSubscribed(MakeStream(own, kOwnControl, kControlType), partner, true);

        std::optional<std::vector<uint8_t>> version, flags;
        session->ProcessCommand(Request(input, version, flags));
        // A second request, which the first answer's negotiation must outlast.
        std::optional<std::vector<uint8_t>> secondVersion, secondFlags;
        if (login & 4)
            session->ProcessCommand(Request(input, secondVersion, secondFlags));
        if (!subscribedFirst)
            session->RemoteSupportStreamSubscribed(MakeStream(own, kOwnControl, kControlType), partner, true);

        std::vector<BCommand> answers;
        for (const auto& sent : link->sent)
            if (sent.command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassRemoteSupport &&
                sent.command.GetType() == rdhelper::RSCmdRequestSessionResponse)
                answers.push_back(sent.command);
        Check(answers.size() <= 1);
        const bool loginDecides = (params->LoginValue23 & CSessionIncomingRemoteSupport::kLoginFlagsDecide) != 0;
        const bool readable = version && version->size() == 4 && (loginDecides || (flags && flags->size() == 8));
        if (!readable) {
            // The first request could not be read: the second one may have been answered.
            if (!(login & 4))
                Check(answers.empty());
        } else if (!answers.empty()) {
            const BCommand& answer = answers.front();
            const uint32_t partnerVersion = Little<uint32_t>(*version);
            uint64_t expectedFlags = loginDecides ? params->LoginValue23 : Little<uint64_t>(*flags);
            if (int32_t(partnerVersion) >= 2)
                expectedFlags |= 2;
            expectedFlags &= 31;
            Check(answer.GetParamU32(1).value == 2);
            Check(answer.GetParamU32(3).value == (int32_t(partnerVersion) <= 2 ? partnerVersion : 2u));
            Check(answer.GetParamUInt64(2).value == expectedFlags);
            const auto kind = answer.GetParamU32(4);
            Check((kind.length != 0) == ((expectedFlags & 16) != 0));
            if (kind.length)
                Check(kind.value >= 1 && kind.value <= 5);
            // Held back for the subscription, it goes out as it was built.
            Check(answer.HasParam(246) == subscribedFirst);
            if (subscribedFirst)
                Check(answer.GetParamU32(246).value == kOwnControl);
        }
        session->End();
        socket->Close(false);
    }
    rdshared::InterProcessSharedInstance.Reset();
    return 0;
}
