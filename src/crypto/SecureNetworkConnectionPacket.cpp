// The secure-packet half of SecureNetworkConnection: sealing and opening packets under the
// connection key, the serial window, answers through the acknowledgement, and the send queue.
#include "crypto/SecureNetworkConnection.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/CRCmdAck.h"
#include "core/LittleEndian.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "crypto/Cipher.h"
#include "crypto/CipherFactory.h"
#include "crypto/SecureNetworkCommands.h"
#include "crypto/SecureNetworkConnectionWire.h"
#include "crypto/SecureNetworkData.h"
#include "crypto/SecureNetworkErrorCategory.h"

#include <boost/format.hpp>

#include <algorithm>
#include <limits>
#include <memory>
#include <streambuf>
#include <string>
#include <utility>

namespace rdencrypt {

using namespace connection_detail;
using boost::wformat;

namespace {

// A secure packet body in its wire form, written straight into the cipher: the same bytes a
// command record of type 12 with these values would serialize to (entries in the order of their
// ids, the class last), without building that record for a body that only ever leaves sealed.
class BodyWriter {
public:
    // Lays out all of the body except the payload's own bytes, so the total length is known before
    // sealing starts. PayloadType_None leaves out the payload entry, whatever payload was passed
    // in.
    BodyWriter(uint32_t destinationID, uint32_t payloadType, const ByteArrayTuple& payload, uint32_t senderID,
               uint32_t serial)
        : m_payload(payload), m_hasPayload(payloadType != cmd::PayloadType_None)
    {
        namespace b = cmd::SecurePacketBodyParam;
        // Checked here so that Put never reads from a null pointer. A null pointer with length 0
        // is accepted and gives a payload entry of length 0.
        if (m_hasPayload && payload.length != 0 && !payload.data)
            throw rdhelper::CException("parameter without bytes");
        // The second byte is the number of entries: sender, destination, serial, payload type and
        // the class in kTail make 5, and the payload makes 6. It must match the entries actually
        // written.
        uint8_t* out = m_head;
        *out++ = cmd::SecurePacketBody;
        *out++ = m_hasPayload ? 6 : 5;
        const auto entry = [&out](uint8_t id, uint32_t length) {
            *out++ = id;
            rdhelper::WriteLittleEndian(out, length);
            out += 4;
        };
        for (const auto& [id, value] : {std::pair{b::SenderID, senderID}, std::pair{b::DestinationID, destinationID},
                                        std::pair{b::Serial, serial}, std::pair{b::PayloadType, payloadType}}) {
            entry(id, 4);
            rdhelper::WriteLittleEndian(out, value);
            out += 4;
        }
        // Only the id and length of the payload go into the head. The bytes stay where they are
        // until Write copies them between head and tail.
        if (m_hasPayload)
            entry(b::Payload, payload.length);
        m_headLength = uint32_t(out - m_head);
        // Summed in 64 bits, so that a payload near 4 GiB is refused instead of wrapping to a
        // small length. With a 100-byte payload the head is 2 + 4 * 9 + 5 = 43 bytes and the tail
        // 6, 149 in total; without a payload it is 38 + 6 = 44.
        const uint64_t length = uint64_t(m_headLength) + (m_hasPayload ? payload.length : 0) + sizeof kTail;
        if (length > std::numeric_limits<uint32_t>::max())
            throw rdhelper::CException("SecureNetworkConnection::BuildSecurePacket: body too long");
        m_length = uint32_t(length);
    }

    uint32_t Length() const { return m_length; }

    // Emits exactly Length() bytes: head, payload, tail. The cipher is told that length
    // beforehand, so a change to what is written here needs the same change in the constructor's
    // sum.
    void Write(std::streambuf& out) const
    {
        Put(out, m_head, m_headLength);
        if (m_hasPayload)
            Put(out, m_payload.data.get(), m_payload.length);
        Put(out, kTail, sizeof kTail);
    }

private:
    // The class entry, complete: its id, the length 1 as four little-endian bytes, then the
    // one-byte value.
    static constexpr uint8_t kTail[BCommand::EntryHeaderSize + 1]
        = {BCommand::ParamCommandClass, 1, 0, 0, 0, BCommand::ClassSecureNetwork};

    // A short write throws, because the body would no longer have the length announced to the
    // cipher.
    static void Put(std::streambuf& out, const void* bytes, uint32_t length)
    {
        const auto count = std::streamsize(length);
        if (count != 0 && out.sputn(static_cast<const char*>(bytes), count) != count)
            throw rdhelper::CException("SecureNetworkConnection::BuildSecurePacket: body write failed");
    }

    // A reference, not a copy: the caller's payload has to outlive the writer. BuildSecurePacket
    // keeps its writer as a local, which satisfies this.
    const ByteArrayTuple& m_payload;
    const bool m_hasPayload;
    // Room for the largest head: five entry headers (four numbers and the payload) and four 4-byte
    // values. Another entry needs more space here and a higher entry count in the constructor.
    uint8_t m_head[BCommand::HeaderSize + 5 * BCommand::EntryHeaderSize + 4 * 4];
    uint32_t m_headLength = 0;
    uint32_t m_length = 0;
};

} // namespace

// Seals the body and wraps it in a packet whose sender ID and connection number stay readable
// outside the seal. The caller holds m_mutex, since the cipher, the IV reserve and the remote
// connection number are shared. With `borrowed` the packet points into that object and must be
// serialized while it still exists; without it the packet owns those values and can wait in the
// send queue.
BCommand SecureNetworkConnection::BuildSecurePacket(uint32_t destinationID, uint32_t payloadType,
                                                    const ByteArrayTuple& payload, uint32_t senderID, uint32_t serial,
                                                    PacketValues* borrowed)
{
    static constexpr uint8_t kClass = BCommand::ClassSecureNetwork;
    // Sealed as it is written, straight from the payload's bytes.
    const BodyWriter body(destinationID, payloadType, payload, senderID, serial);
    // Made on the first packet and kept, so that later packets draw on the same reserve.
    if (!m_ivReserve)
        m_ivReserve = std::make_unique<IVReserve>();
    const ByteBuffer sealed = PacketCipher().EncryptMessage(
        body.Length(), [&body](std::streambuf& out) { body.Write(out); }, m_ivReserve.get());

    namespace p = cmd::SecurePacketParam;
    BCommand packet(cmd::SecurePacket);
    packet.ReserveParams(4);
    if (borrowed) {
        rdhelper::WriteLittleEndian(borrowed->values[0], senderID);
        rdhelper::WriteLittleEndian(borrowed->values[1], m_remoteConnectionNumber);
        packet.SetParam(p::SenderID, borrowed->values[0], 4, false);
        packet.SetParam(p::ConnectionNumber, borrowed->values[1], 4, false);
    } else {
        // Both small values in one array, which the two parameters share.
        const auto values = std::make_shared_for_overwrite<uint8_t[]>(8);
        rdhelper::WriteLittleEndian(values.get(), senderID);
        rdhelper::WriteLittleEndian(values.get() + 4, m_remoteConnectionNumber);
        packet.SetParamBuffer(p::SenderID, {4, values});
        // Points at the second value but shares ownership of the whole array, so the 8 bytes live
        // until both parameters are gone.
        packet.SetParamBuffer(p::ConnectionNumber, {4, std::shared_ptr<uint8_t[]>(values, values.get() + 4)});
    }
    packet.SetParamByteBuffer(p::Body, sealed, false);
    // A static value, so that it may be borrowed however long the packet lives.
    packet.SetParam(BCommand::ParamCommandClass, &kClass, 1, false);
    return packet;
}

// Creates the cipher from the connection key on first use and returns the same one afterwards, for
// sealing and opening alike. A cipher already made does not notice a later change of
// m_connectionKey. Callers hold m_mutex.
CipherSymetricAuthenticatedBase& SecureNetworkConnection::PacketCipher()
{
    if (!m_packetCipher)
        m_packetCipher = m_cipherFactory->CreateCipher(m_connectionKey);
    return *m_packetCipher;
}

// Returns false, without ever calling the callback, when the connection is not established or does
// not reach the destination. True means only that the packet was queued; the outcome comes through
// the callback.
bool SecureNetworkConnection::SendSecurePacket(uint32_t destinationID, uint32_t payloadType,
                                               const ByteArrayTuple& payload, const NetworkPtr& network,
                                               ResponseCallback callback)
{
    const uint32_t senderID = network->GetSenderID();
    {
        Lock lock(m_mutex);
        if (m_state != StateEstablished || !Contains(m_reachableIDs, destinationID))
            return false;
        // Taking the serial, sealing and queueing happen under one lock, so packets stand in the
        // queue in the order of their serials. Otherwise serial 8 could leave before 7, and the
        // receiver would then refuse 7. If sealing throws, its serial stays used and the peer sees
        // a gap.
        const uint32_t serial = m_nextSendSerial++;
        QueuedSend entry;
        // The packet travels to the directly connected peer; the final destination, which may be
        // another ID behind it, is named inside the sealed body.
        entry.destinationID = m_remoteID;
        entry.command = BuildSecurePacket(destinationID, payloadType, payload, senderID, serial);
        entry.network = network;
        entry.callback = std::move(callback);
        entry.securePacket = true;
        entry.serial = serial;
        m_sendQueue.push_back(std::move(entry));
    }
    // Called after the block above has released m_mutex, which ProcessSendQueue takes itself.
    ProcessSendQueue();
    return true;
}

// Only queues the command: it neither locks nor sends. The caller must hold m_mutex, which guards
// the queue, and has to run ProcessSendQueue once it has released it.
void SecureNetworkConnection::Send(uint32_t destinationID, BCommand command, const NetworkPtr& network,
                                   ResponseCallback callback, bool resetOnAnyError)
{
    QueuedSend entry;
    entry.destinationID = destinationID;
    entry.command = std::move(command);
    entry.network = network;
    entry.callback = std::move(callback);
    entry.resetOnAnyError = resetOnAnyError;
    m_sendQueue.push_back(std::move(entry));
}

// Sends queued entries in order, with the mutex released around each network call. One thread
// drains at a time: a second caller, or a callback that queues more during a send, returns at once
// and leaves its entry to the running loop.
void SecureNetworkConnection::ProcessSendQueue()
{
    Lock lock(m_mutex);
    if (m_draining)
        return;
    m_draining = true;
    while (!m_sendQueue.empty()) {
        // Moved out of the queue before unlocking, since other threads may append to the queue
        // while this entry is being sent.
        QueuedSend send = std::move(m_sendQueue.front());
        m_sendQueue.pop_front();
        lock.unlock();
        const NetworkPtr& network = send.network;
        // Secure packets have their answer opened and checked against the serial they were sent
        // with; other commands hand the filtered answer on as it came. Both closures hold a shared
        // pointer to the connection, which keeps it alive until the answer arrives.
        if (send.securePacket) {
            // The whole response chain in one closure: the send callback handler, then the answer.
            network->SendBCommand(
                send.destinationID, send.command,
                [self = shared_from_this(), network, serial = send.serial, callback = std::move(send.callback)](
                    const boost::system::error_code& error, const BCommand& answer) {
                    // The filter runs first, as an argument of this call, so a reset has already
                    // happened when the answer is handled. It also runs for a packet sent without
                    // a callback.
                    self->Handle_SecureResponse(self->FilterResponse(error, answer, false), answer, network, serial,
                                                callback);
                },
                false);
        } else {
            network->SendBCommand(send.destinationID, send.command,
                                  Filtered(std::move(send.callback), send.resetOnAnyError), false);
        }
        lock.lock();
    }
    // Cleared under the same hold of the lock that found the queue empty. An entry added before
    // that is seen by the loop, and one added after it finds the flag down and is drained by its
    // own caller.
    m_draining = false;
}

SecureNetworkConnection::ResponseCallback SecureNetworkConnection::Filtered(ResponseCallback next, bool resetOnAnyError)
{
    return [self = shared_from_this(), next = std::move(next), resetOnAnyError](const boost::system::error_code& error,
                                                                                const BCommand& answer) {
        self->SendCallbackHandler(next, error, answer, resetOnAnyError);
    };
}

// Filters before looking at the callback, so an error resets the connection even when nobody waits
// for the answer. The callback therefore runs after any reset.
void SecureNetworkConnection::SendCallbackHandler(const ResponseCallback& callback,
                                                  const boost::system::error_code& error, const BCommand& answer,
                                                  bool resetOnAnyError)
{
    const boost::system::error_code outcome = FilterResponse(error, answer, resetOnAnyError);
    if (callback)
        callback(outcome, answer);
}

// Turns the transport error and the answer into the outcome the callback sees, and resets the
// connection when that outcome means it is unusable. Call it without m_mutex held.
boost::system::error_code SecureNetworkConnection::FilterResponse(const boost::system::error_code& error,
                                                                  const BCommand& answer, bool resetOnAnyError)
{
    boost::system::error_code outcome = error;
    bool reset = false;
    if (outcome) {
        RD_LOG(kLogTransport,
               wformat(L"SecureNetworkConnection::SendCallbackHandler(): %1%, Error: %2% (%3%)") % Describe()
                   % outcome.value() % ErrorMessage(outcome));
        // Of the router's errors only these two cost the connection. Another router error is
        // passed to the callback and the connection stays, unless resetOnAnyError is set.
        const bool fatalRouterError = outcome.category() == rdrcmd::GetErrorCategory()
            && (outcome.value() == rdrcmd::Error_NoRoute || outcome.value() == rdrcmd::Error_Timeout);
        // The peer can also refuse in an answer that was transported without error. Only one with
        // the reset flag becomes an error here; with flag 0 the outcome stays success, and
        // Handle_SecureResponse then reports it as an invalid response because it is not a secure
        // packet.
        reset = resetOnAnyError || outcome.category() == GetSecureNetworkErrorCategory() || fatalRouterError;
    } else if (IsCommand(answer, cmd::SecureNetworkError) && answer.GetParamU8(cmd::ErrorParam::ResetFlag).value) {
        uint32_t code = U32(answer, cmd::ErrorParam::ErrorCode);
        // A reset never reads as success.
        if (code == SecureNetworkError_Success)
            code = SecureNetworkError_ConnectionError;
        outcome = MakeSecureNetworkErrorCode(int(code));
        RD_LOG(kLogTransport,
               wformat(L"SecureNetworkConnection::SendCallbackHandler(): %1%, Error: %2% (%3%)") % Describe()
                   % outcome.value() % ErrorMessage(outcome));
        reset = true;
    }
    if (reset) {
        RD_LOG(
            kLogTransport,
            wformat(L"SecureNetworkConnection::SendCallbackHandler(): %1% Resetting connection due to error %2% (%3%)")
                % Describe() % outcome.value() % ErrorMessage(outcome));
        Reset();
    }
    return outcome;
}

// Opens the answer to one secure packet and calls the callback once. Without a callback the answer
// is not even decrypted. A transport error passes the answer along, while an answer that fails a
// check is replaced by an empty command. Such a failed check does not reset the connection.
void SecureNetworkConnection::Handle_SecureResponse(const boost::system::error_code& error, const BCommand& answer,
                                                    const NetworkPtr& network, uint32_t serial,
                                                    const ResponseCallback& callback)
{
    if (!callback)
        return;
    if (error) {
        RD_LOG(kLogTransport,
               wformat(L"SecureNetworkConnection::Handle_SecureResponse(): %1% errorcode %2% (%3%)") % Describe()
                   % error.value() % ErrorMessage(error));
        callback(error, answer);
        return;
    }
    if (!IsCommand(answer, cmd::SecurePacket)) {
        RD_LOG(kLogRefusal,
               wformat(L"SecureNetworkConnection::Handle_SecureResponse invalid response: %1% cmd: %2%") % Describe()
                   % answer.ToString());
        callback(MakeSecureNetworkErrorCode(SecureNetworkError_InvalidResponse), BCommand());
        return;
    }
    SecureNetworkData data;
    try {
        // The answer must carry the serial of its request, so an answer to packet 12 is not taken
        // for one to packet 13.
        data = HandleSecurePacketInternal(
            answer, network, [this, serial](uint32_t received) { return SerialCheckResponse(serial, received); });
    } catch (const SecureNetworkException& e) {
        RD_LOG(kLogRefusal, L"SecureNetworkConnection::Handle_SecureResponse: Coult not handle Response: "
                                + rdhelper::Utf8ToWString(e.what()));
        callback(MakeSecureNetworkErrorCode(SecureNetworkError_InvalidResponse), BCommand());
        return;
    }
    callback(boost::system::error_code(), data.command);
}

// Opens a packet under m_mutex, held to the end, and throws SecureNetworkException for each
// refusal it makes itself. `check` decides on the serial and runs with the lock held, so it must
// not use anything that takes m_mutex again.
SecureNetworkData SecureNetworkConnection::HandleSecurePacketInternal(const BCommand& packet, const NetworkPtr& network,
                                                                      const SerialCheck& check)
{
    namespace b = cmd::SecurePacketBodyParam;
    Lock lock(m_mutex);
    if (m_state != StateEstablished)
        throw SecureNetworkException("SecureNetworkConnection:: Not Connected!");
    BCommand body;
    // Both handlers convert to SecureNetworkException, the one type the callers catch. A body that
    // decrypts but does not parse is refused in the same way.
    try {
        body = Parse(PacketCipher().Decrypt(ParamBytes(packet, cmd::SecurePacketParam::Body)));
    } catch (const CryptoException& e) {
        throw SecureNetworkException(
            std::string("SecureNetworkConnection::HandleSecurePacketInternal Could not Decrypt "
                        "payload!")
            + e.what());
    } catch (const std::exception& e) {
        throw SecureNetworkException(
            std::string("SecureNetworkConnection::HandleSecurePacketInternal Could not Decrypt "
                        "payload: ")
            + e.what());
    }
    SecureNetworkData data;
    data.senderID = U32(body, b::SenderID);
    // Tested before the serial, so a packet with an unknown sender, like one that fails to
    // decrypt, does not move the receive window.
    if (!Contains(m_reachableIDs, data.senderID))
        throw SecureNetworkException("SecureNetworkConnection::HandleSecurePacketInternal : invalidSender");
    data.destinationID = U32(body, b::DestinationID);
    data.serialNumber = U32(body, b::Serial);
    // An incoming request uses up its serial here. If its payload then fails to deserialize, the
    // same serial is still refused the next time.
    if (!check(data.serialNumber))
        throw SecureNetworkException("SecureNetworkConnection::HandleSecurePacketInternal : invalid serialnumber");
    switch (U32(body, b::PayloadType)) {
    case cmd::PayloadType_BCommand: {
        const ByteArrayTuple payload = body.GetParam(b::Payload);
        // An empty payload is not an error: the command stays blank, but IDs, serial and network
        // are still filled in.
        if (!payload.empty()) {
            try {
                // The payload lies in the decrypted body, which only `body` holds.
                data.command.DeserializeShared(payload);
            } catch (const std::exception& e) {
                throw SecureNetworkException(
                    std::string(
                        "SecureNetworkConnection::HandleSecurePacketInternal : Deserialization of payload failed")
                    + e.what());
            }
        }
        data.network = network;
        return data;
    }
    // Returns blank data, without the IDs and serial read above. An empty answer takes this path,
    // and Handle_SecureResponse then reports success with a blank command.
    case cmd::PayloadType_None:
        return {};
    default:
        throw SecureNetworkException("SecureNetworkConnection::HandleSecurePacketInternal : non BCommand Payload");
    }
}

// Accepts serials up to kSerialWindow ahead of the last one. The unsigned difference survives
// wraparound: last 4294967295 and received 1 give a gap of 2. An older serial becomes a huge gap:
// last 10 and received 9 give 4294967295. A repeat has gap 0 and passes only as the first packet,
// whose serial may equal the starting value.
bool SecureNetworkConnection::IsSerialAcceptable(uint32_t lastAccepted, uint32_t received, bool firstPacket)
{
    const uint32_t gap = received - lastAccepted;
    return gap <= kSerialWindow && (gap != 0 || firstPacket);
}

// Records a serial as it accepts it, so call it once per packet and with m_mutex held. Skipped
// serials are lost: once 7 is accepted after 5, a late 6 is refused. A refusal changes nothing.
bool SecureNetworkConnection::CheckSerialNumber(uint32_t received)
{
    if (IsSerialAcceptable(m_lastReceivedSerial, received, !m_receivedFirstPacket)) {
        m_lastReceivedSerial = received;
        m_receivedFirstPacket = true;
        return true;
    }
    RD_LOG(kLogWarning,
           wformat(L" %1% received command with serialnumber older than acceptable gap of %4%: sNo: %2% "
                   L"lNo: %3%")
               % DescribeLocked() % received % m_lastReceivedSerial % kSerialWindow);
    return false;
}

// Leaves the receive window alone: answers repeat the serials this side chose, and may arrive in
// any order without affecting the peer's own requests.
bool SecureNetworkConnection::SerialCheckResponse(uint32_t expected, uint32_t received) const
{
    if (expected == received)
        return true;
    RD_LOG(kLogWarning,
           wformat(L"SecureNetworkConnection::SerialCheckResponse: received response with invalid serial: sNo: %1% "
                   L"expected: %2%")
               % received % expected);
    return false;
}

// Takes a request from the peer through opening, the check of its destination and the dispatch to
// the handlers, and arranges for their answer to be sealed.
void SecureNetworkConnection::HandleSecurePacket(const BCommand& packet, const NetworkPtr& network, const AckPtr& ack)
{
    SecureNetworkData data;
    try {
        data = HandleSecurePacketInternal(packet, network,
                                          [this](uint32_t received) { return CheckSerialNumber(received); });
    } catch (const SecureNetworkException& e) {
        RD_LOG(kLogRefusal,
               L"SecureNetworkConnection::HandleSecurePacket: Invalid packet: " + rdhelper::Utf8ToWString(e.what()));
        Fail(packet, network);
        return;
    }
    // Acknowledged and finished here: such a command reaches no handler and is not held against
    // this machine's IDs.
    if (IsCommand(data.command, cmd::AnswerOnly)) {
        if (ack)
            ack->SetResult({}, rdrcmd::AckResult_Success);
        return;
    }
    // Only messages for this machine reach its handlers; the sender learns that it erred.
    // The front's list as it comes (no sorted copy per packet): it holds a few IDs.
    const std::vector<uint32_t> ownIDs = network->GetOwnIDs();
    if (std::find(ownIDs.begin(), ownIDs.end(), data.destinationID) == ownIDs.end()) {
        RD_LOG(kLogRefusal,
               wformat(L"SecureNetworkConnection::HandleSecurePacket: %1% packet for another ID: %2%") % Describe()
                   % data.destinationID);
        // Reset flag 0 tells the sender that this packet was wrong without making it drop the
        // connection.
        if (ack) {
            BCommand refusal = NewCommand(cmd::SecureNetworkError);
            refusal.SetParamU8(cmd::ErrorParam::ResetFlag, 0);
            refusal.SetParamU32(cmd::ErrorParam::ErrorCode, SecureNetworkError_InvalidParameters);
            ack->SetResult(refusal.Serialize(), rdrcmd::AckResult_Success);
        }
        return;
    }
    if (ack) {
        std::weak_ptr<SecureNetworkConnection> weak = weak_from_this();
        // The handlers answer through a child acknowledgement whose content is sealed before it
        // goes on. The closure copies the request's IDs and serial, and holds the connection
        // weakly so that an answer still owed does not keep a dropped connection alive.
        data.ack = ack->CreateChild([weak, sender = data.senderID, destination = data.destinationID,
                                     serial = data.serialNumber](rdhelper::CRCmdAck::TContent& content) {
            if (auto self = weak.lock()) {
                self->ProduceSecureAnswer(sender, destination, serial, content);
            } else if (content.result == rdrcmd::AckResult_Success) {
                // The connection and its key are gone: the answer must not cross the router in clear.
                const ByteArrayTuple error = ConnectionErrorAnswer();
                content.payloadLength = error.length;
                content.payload = error.data;
            } else {
                // A failed result keeps its code and loses its payload, which could no longer be
                // sealed.
                content.payloadLength = 0;
                content.payload.reset();
            }
        });
    }
    // Runs without m_mutex, so a handler may send over this same connection. A request without an
    // acknowledgement is dispatched too, with no answer prepared.
    network->DispatchSecureNetworkData(data);
}

// Built without the connection key, so it works when the key is gone. The reset flag makes the
// requester's FilterResponse report a connection error and reset its own side.
ByteArrayTuple SecureNetworkConnection::ConnectionErrorAnswer()
{
    BCommand error = NewCommand(cmd::SecureNetworkError);
    error.SetParamU8(cmd::ErrorParam::ResetFlag, 1);
    error.SetParamU32(cmd::ErrorParam::ErrorCode, SecureNetworkError_ConnectionError);
    return error.Serialize();
}

// Replaces the handler's answer in `content` by its sealed form. The IDs swap roles and the serial
// is repeated: a request from 100 to 200 with serial 7 is answered from 200 to 100 with serial 7,
// which the requester's check expects. The result code is left as it is.
void SecureNetworkConnection::ProduceSecureAnswer(uint32_t requestSender, uint32_t requestDestination,
                                                  uint32_t requestSerial, rdhelper::CRCmdAck::TContent& content)
{
    try {
        Lock lock(m_mutex);
        ByteArrayTuple replacement;
        if (m_state == StateEstablished) {
            const ByteArrayTuple answer(content.payloadLength, content.payload);
            // An empty answer is sealed as well, as a body without payload, so the requester can
            // still verify its serial.
            const uint32_t type = answer.empty() ? cmd::PayloadType_None : cmd::PayloadType_BCommand;
            // Serialized at once, so the packet may borrow its small values from here.
            PacketValues values;
            replacement =
                BuildSecurePacket(requestSender, type, answer, requestDestination, requestSerial, &values).Serialize();
        } else if (content.result == rdrcmd::AckResult_Success) {
            replacement = ConnectionErrorAnswer();
        } else {
            return;
        }
        // Assigned only once the replacement is complete; if building it throws, the handler below
        // empties the content instead.
        content.payloadLength = replacement.length;
        content.payload = replacement.data;
    } catch (const std::exception& e) {
        // Nothing unencrypted may leave in its place.
        rdhelper::LogException(L"SecureNetworkConnection::ProduceSecureAnswer", e);
        content.payloadLength = 0;
        content.payload.reset();
    }
}

// Handles an error the peer sent as a command of its own. It is acknowledged in either case and
// before the reset; without the reset flag nothing more happens.
void SecureNetworkConnection::Handle_SecureNetworkError(const BCommand& command, const AckPtr& ack)
{
    if (ack)
        ack->SetResult({}, rdrcmd::AckResult_Success);
    if (command.GetParamU8(cmd::ErrorParam::ResetFlag).value) {
        RD_LOG(kLogRefusal,
               wformat(L"SecureNetworkConnection::Handle_SecureNetworkError: resetting Connection %1% cmd:%2%")
                   % Describe() % command.ToString());
        Reset();
    }
}

// Resets a connection that is still between the two resting states, not connected and established,
// when this is called. In either of those it does nothing.
void SecureNetworkConnection::CheckForConnectionTimeout()
{
    {
        Lock lock(m_mutex);
        if (m_state == StateNotConnected || m_state == StateEstablished)
            return;
        RD_LOG(kLogWarning,
               wformat(L"SecureNetworkConnection::CheckForConnectionTimeout timeout state=%1% %2%") % m_state
                   % DescribeLocked());
    }
    // Called after the block has released m_mutex, as the other resets here are also made without
    // holding it.
    Reset();
}

} // namespace rdencrypt
