#include "network/IncomingSessionReport.h"

#include "core/BCommand.h"

#include <memory>
#include <mutex>
#include <utility>

namespace rdnetwork {

namespace {

// The login's authenticate command and the parameters that carry its verdict.
constexpr uint8_t kCmdAuthenticate = 5;
constexpr uint8_t kParamResult = 2;
constexpr uint8_t kParamAttemptsLeft = 3;
constexpr uint8_t kParamReason = 4;
constexpr uint8_t kParamReasonDetail = 5;
constexpr uint8_t kParamRejection = 14;

std::mutex g_listenerMutex;
std::shared_ptr<const IncomingSessionListener> g_listener;

void Tell(const std::string& line)
{
    std::shared_ptr<const IncomingSessionListener> listener;
    {
        std::lock_guard lock(g_listenerMutex);
        listener = g_listener;
    }
    if (listener)
        (*listener)(line);
}

std::string Partner(const std::string& partner) { return "partner " + partner; }

// Why a password was not taken (the rejection code of the next challenge).
std::string RejectionWords(uint32_t code)
{
    switch (code) {
    case 1:
        return "wrong password (the presentation password was given)";
    case 2:
        return "wrong password (the remote-control password was given)";
    case 3:
        return "the partner's key was not accepted";
    default:
        return "wrong password";
    }
}

std::string RefusalWords(uint32_t reason, const rdhelper::BCommand& command)
{
    switch (reason) {
    case 1: {
        const auto seconds = command.GetParamU32(kParamReasonDetail);
        if (seconds.length)
            return "blocked after too many wrong passwords (" + std::to_string(seconds.value) + " s)";
        return "incoming connections are not accepted";
    }
    case 2:
        return "LAN connections are not accepted";
    case 3:
        return "the partner is on the block list";
    case 4:
    case 5:
        return "the user here declined the connection";
    case 6:
        return "nobody is logged in here";
    case 7:
        return "the partner's version is incompatible";
    case 8:
        return "a meeting runs here";
    case 9:
        return "this kind of connection is not supported";
    case 10:
        return "no further connection is taken";
    case 12:
        return "the access control does not allow it";
    case 13:
        return "the partner's account could not be verified";
    default:
        return "refusal reason " + std::to_string(reason);
    }
}

} // namespace

void SetIncomingSessionListener(IncomingSessionListener listener)
{
    std::lock_guard lock(g_listenerMutex);
    g_listener = listener ? std::make_shared<const IncomingSessionListener>(std::move(listener)) : nullptr;
}

void ReportPartnerConnects(const std::string& partner) { Tell(Partner(partner) + " connects"); }

void ReportPartnerLoggedIn(const std::string& partner) { Tell(Partner(partner) + " logged in"); }

void ReportPartnerRefused(const std::string& partner, const std::string& why) { Tell(Partner(partner) + " refused: " + why); }

void ReportPartnerLeft(const std::string& partner, bool endedHere)
{
    Tell(endedHere ? "session with " + Partner(partner) + " ended here" : Partner(partner) + " left");
}

std::optional<std::string> LoginAnswerWords(const rdhelper::BCommand& command)
{
    if (command.GetType() != kCmdAuthenticate ||
        command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value != rdhelper::BCommand::ClassSession)
        return std::nullopt;
    if (const auto reason = command.GetParamU32(kParamReason); reason.length)
        return RefusalWords(reason.value, command);
    if (const auto result = command.GetParamU32(kParamResult); result.length)
        return result.value != 0 ? std::string() : std::string("wrong password");
    // A new challenge after a rejected password says why it was rejected.
    if (command.GetParamU32(kParamAttemptsLeft).length)
        return RejectionWords(command.GetParamU32(kParamRejection).value);
    return std::nullopt;
}

} // namespace rdnetwork
