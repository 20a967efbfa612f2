// The client end of the HTTP tunnel: a connection to a router or master carried by plain HTTP
// requests of the HTTP client, also through a proxy. GETs of "/din.aspx" fetch what the server
// sends, POSTs of "/dout.aspx" carry what the carrier sends. In fast mode one GET answer and one
// streaming POST each stay open for up to 500000 bytes, after a three-byte probe at connect time;
// when the probe fails the connection goes on in normal mode, one exchange per request.
#pragma once

#include "transport/CTcpConnectionBase.h"
#include "transport/HttpCarrier.h"
#include "transport/HttpTunnelAnswer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rdasiolib {

class HttpClient;
class HttpRequest;

class CHttpConnectionOutgoing : public CTcpConnectionBase, public HttpCarrier::FastModeConnection {
public:
    enum RequestDir : uint32_t { RequestDir_DataIn = 1, RequestDir_DataOut = 2 };
    enum ConnectState : uint32_t { Connect_Idle = 0, Connect_Connecting = 1, Connect_Connected = 2 };

    static constexpr char kDataInPath[] = "/din.aspx?s=";
    static constexpr char kDataOutPath[] = "/dout.aspx?s=";
    static constexpr char kNoSessionId[] = "00000000";
    static constexpr char kClientName[] = "Halvorn";
    // The handshake POST's body that turns the fast mode down.
    static constexpr char kRefuseFast[] = "000";
    static constexpr char kContentType[] = "application/octet-stream";
    static constexpr std::chrono::seconds kHandshakeGetTimeout{8};
    static constexpr std::chrono::seconds kNormalPostTimeout{8};
    static constexpr std::chrono::seconds kNormalReadTimeout{30};
    // Answer bytes shown in a log line at most.
    static constexpr std::size_t kLogDumpLimit = 1024;

    // Made only by the connection factory, always as a shared object; fast for HttpFast.
    explicit CHttpConnectionOutgoing(bool useHttpFast);
    ~CHttpConnectionOutgoing() override;

    ConnectionType GetConnectionType() const override { return Type_HttpOut; }
    void StartReading() override;
    void Stop() override;
    // Only while connected; before that the bytes are dropped and the handlers never run.
    void SendData(std::shared_ptr<ICmdBuffer> bytes, CompletionHandlers handlers) override;
    void Close(bool graceful) override;
    bool IsHttpFastHandshakeSucceeded() const override { return m_FastSucceeded; }

    // The URL of the next request in that direction; counts the carrier's packet number up.
    std::string CreateUrlString(RequestDir dir);
    // On the strand, or once the connect has been reported.
    uint32_t GetSessionID() const { return m_SessionID; }
    bool UsesHttpFast() const { return m_UseHttpFast; }

protected:
    void StartReadInternal() override;
    void ProcessReceivedData(ICmdBuffer& buffer) override;
    void ConnectInternal(const std::optional<rdhelper::ProxyOptions>& proxy, int connectTimeoutSeconds) override;
    bool CheckCarrierType(const std::shared_ptr<Carrier>& carrier) override;
    void ResetTimeout() override;

private:
    // What a request's callbacks learnt on the client's strand, carried onto ours.
    struct Finished {
        int32_t state = 0;
        int32_t status = 0;
        uint64_t downloaded = 0;
        uint64_t uploaded = 0;
    };
    enum class CallbackSet { Normal, Handshake };

    // Builds the three callbacks of a request; they continue on this connection's strand.
    struct Callbacks;

    std::shared_ptr<HttpCarrier> GetHttpCarrier() const;
    bool HasSessionAndCarrier() const;
    // A request of the client with the client's options and this overall time-out (or the
    // client's own), kept in the slot; empty once the client is gone.
    std::shared_ptr<HttpRequest> NewRequest(std::shared_ptr<HttpRequest>& slot,
                                            std::optional<std::chrono::seconds> timeout);

    void RestartConnectInternal();
    void WriteCb(int32_t status, const std::shared_ptr<ICmdBuffer>& piece);
    void HeaderCb(const std::vector<std::string>& challenges);
    void ConnectHttpInternal(const ICmdBuffer& piece);
    void ConnectHttpFastInternal(const ICmdBuffer& piece);
    void StartProbePost();
    void RefuseHttpFast();
    void EndCarrierOnWrongData(const wchar_t* where, const uint8_t* bytes, std::size_t length);
    void TransferHandshakeFinishedCb(bool isPost, const Finished& finished);
    void TransferFinishedCb(bool isPost, const Finished& finished);
    void HandleTransferError(int32_t status);
    void HandleProxyCredentials(bool accepted, const rdhelper::ProxyOptions& proxy);

    void SendRawDataInternal(SendItem item);
    void StartPost();
    void StartStreamingPost();
    // On the client's strand: takes the next upload bytes; false for a pause or, once the
    // budget is spent, the end of the body (`ended`).
    bool ReadDataCb(uint8_t* buffer, std::size_t size, std::size_t& count, bool& ended);
    void CompleteSentData(std::size_t count);
    void CompleteUploaded(uint64_t uploaded);
    void StartHandshakeGet();

    void StopInternal();
    void CloseInternal();

    // Read by SendData outside the strand.
    std::atomic<uint32_t> m_ConnectState{Connect_Idle};
    HttpTunnelAnswer m_Answer;
    uint32_t m_SessionID = 0;
    bool m_ReadingGET = false;
    bool m_ReadAgain = false;
    std::unique_ptr<HttpClient> m_HttpClient;
    std::shared_ptr<HttpRequest> m_ReadRequest;
    std::shared_ptr<HttpRequest> m_SendRequest;
    std::wstring m_ProxyChallenge;
    std::mutex m_UploadLock;
    // Fast mode: the buffers handed in whose bytes the HTTP client has not all taken, from
    // m_UploadTaken bytes into the front one on. The buffers are shared, not copied: a buffer
    // handed to SendData is not written again, and its readable range is fixed here when it comes,
    // as the send queue consumes its own view of it.
    struct UploadPiece {
        std::shared_ptr<ICmdBuffer> owner;
        const uint8_t* bytes;
        std::size_t size;
    };
    std::deque<UploadPiece> m_UploadStream;
    std::size_t m_UploadTaken = 0;
    // The read callback answered a pause that no resumption has ended yet.
    bool m_UploadPaused = false;
    // Body bytes the running streaming POST may still carry.
    std::atomic<int32_t> m_UploadBudget{0};
    bool m_UseHttpFast;
    bool m_GETHandshakeDone = false;
    bool m_POSTHandshakeDone = false;
    std::atomic<bool> m_FastSucceeded{false};
};

} // namespace rdasiolib
