// The command handler of a master session: one short-lived session per master request that
// sends the request (plain, or encrypted and signed), waits at most 5 seconds for the one answer,
// parses it into a MasterResponse and closes. Every master request of the program starts here
// and gets exactly one answer through its callback: the master's, or a local failure code.
#pragma once

#include "core/ProxyOptions.h"
#include "ipc/CDeadlineTimer.h"
#include "settings/MasterCommand.h"
#include "transport/ConnectionTables.h"
#include "transport/IProcessCommandHandler.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rdhelper {
class MasterResponse;
class Settings;
} // namespace rdhelper

namespace rdasiolib {

enum ConnectResult : uint32_t;

class CProcessCommandHandlerMasterConnect : public IProcessCommandHandler {
public:
    using ResponseCallback = std::function<void(const rdhelper::MasterResponse&)>;

    // Local codes of the answer; every other code is the master's own.
    static constexpr int32_t kCodeConnectionFailed = 10;
    static constexpr int32_t kCodeTimeout = 14;
    static constexpr int32_t kCodeEncryptionFailed = 99;
    static constexpr int32_t kCodeUnparsable = 100;

    static constexpr int kAnswerTimeoutSeconds = 5;
    // Separates the request or answer text from its binary tail.
    static constexpr const char* kBinaryMarker = "&Binary=";
    static constexpr uint32_t kRsaPlainBlockSize = 117;
    // Received bytes shown by the log line of an unusable answer.
    static constexpr uint32_t kAnswerDumpLimit = 1024;
    // Machine setting: the port of the master servers; 0 keeps the protocol's default port.
    static constexpr const wchar_t* kMasterPort = L"MasterPort";

    // Starts one master request. HttpFast travels as Http. The callback runs once, on the I/O
    // worker; the returned session is empty when no connection could be made (the callback then
    // gets code 10).
    static std::shared_ptr<RemoteSession> CreateMasterConnect(ResponseCallback callback,
                                                              const rdhelper::MasterCommand& command,
                                                              ConnectionTables::ConnectionProtocol protocol,
                                                              const std::optional<rdhelper::ProxyOptions>& proxy,
                                                              bool encrypt);

    // Registers the machine settings this handler reads beyond the base ones.
    static void RegisterProperties(rdhelper::Settings& settings);

    // The steps of the exchange, for the handler and its tests.
    // The request bytes: the text in UTF-8, then the marker and the binary data when there are any.
    static std::vector<uint8_t> BuildRequestPayload(rdhelper::MasterCommand& command);
    // Room for the sealed form of a plain payload: both length fields, the RSA blocks and the signature.
    static uint32_t SealedCapacity(uint32_t plainLength);
    // A plain answer: code, "@", text and the binary tail after the last marker; code 100 when
    // there is no "@" or no decimal number before it.
    static rdhelper::MasterResponse ParseAnswer(const uint8_t* bytes, uint32_t length);
    // The request text for the log, with the values of secret parameters replaced.
    static std::wstring MaskSecrets(const std::wstring& text);
    // The process's machine identifier text and version ("MID", "MIDv"). A version without a
    // recorded text (a negative one an answer set) gives version 0 and its text; no identifier
    // gives an empty text and 0.
    static std::pair<std::wstring, int32_t> CurrentMachineID();

    CProcessCommandHandlerMasterConnect(RemoteSession& session, ResponseCallback callback,
                                        rdhelper::MasterCommand command, bool encrypt);
    ~CProcessCommandHandlerMasterConnect() override;

    // The connect completion, on the session's strand.
    void HandleMasterConnect(ConnectResult result, bool encrypt, const std::shared_ptr<RemoteSession>& session);
    void HandleMasterCommandTimeout(const boost::system::error_code& error);

    void ReceivedMasterResponse(const CCommand& command, CarrierType carrier, const Ack& ack) override;
    void RemoteSessionEnded(const std::shared_ptr<Carrier>& carrier, bool endFlag) override;
    void CancelHandlerTimers() override;
    void Shutdown();

private:
    void Answer(const rdhelper::MasterResponse& response);
    void AnswerCode(int32_t code);
    void AddOwnParameters();
    void Fail(int32_t code);

    ResponseCallback m_Callback;
    rdhelper::MasterCommand m_Command;
    rdhelper::CDeadlineTimer m_AnswerTimer;
    // Whether the request went sealed; then only a sealed answer is taken.
    const bool m_Encrypted;
};

} // namespace rdasiolib
