#include "core/ToCCommands.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/Logging.h"
#include "crypto/BlockChecksum.h"
#include "crypto/CEncryption.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstring>
#include <limits>

namespace rdhelper {

namespace {

enum class Treatment { Plain, SessionKey, Rsa, Refused };

Treatment ChooseTreatment(uint32_t request, bool haveSessionKey, bool haveRsa)
{
    if (request == 0)
        return Treatment::Plain;
    if (request == 3)
        return haveRsa ? Treatment::Rsa : Treatment::Refused;
    if (haveSessionKey)
        return Treatment::SessionKey;
    if (request == 1 && haveRsa)
        return Treatment::Rsa;
    return Treatment::Refused;
}

void WriteLE32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(value >> (8 * i));
}

uint16_t EncryptedType(uint16_t type)
{
    return type == CMD_BUDDY ? uint16_t(CMD_BUDDY_ENCRYPTED) : type;
}

[[noreturn]] void Refuse(const BCommand& record, const wchar_t* reason)
{
    if (GetLogLevel() <= LogLevel::Error)
        Log(boost::wformat(L"ToCCommands: %1% not sent: %2%") % record.ToString() % reason, LogLevel::Error);
    throw CEncryptionError("ToCCommands: record not sent encrypted as requested");
}

// Clear or RSA bodies: consecutive pieces of at most `maxBody`, each behind the prefix, with the
// first and last marks set when there is more than one.
std::vector<CCommand> CutBody(const uint8_t* body, uint32_t length, uint32_t maxBody,
                              const std::array<uint8_t, CommandRoutingPrefix::Size>& prefix, uint16_t type)
{
    const uint32_t count = std::max<uint32_t>(1, uint32_t((uint64_t(length) + maxBody - 1) / maxBody));
    std::vector<CCommand> out;
    out.reserve(count);
    for (uint32_t index = 0; index < count; ++index) {
        const uint32_t offset = index * maxBody;
        const uint32_t piece = std::min(maxBody, length - offset);
        CCommand& command = out.emplace_back(type);
        command.AllocateData(CommandRoutingPrefix::Size + piece);
        std::memcpy(command.GetData(), prefix.data(), prefix.size());
        if (piece != 0)
            std::memcpy(command.GetData() + CommandRoutingPrefix::Size, body + offset, piece);
        if (count > 1)
            command.SetMarks(0);
    }
    if (count > 1) {
        out.front().SetMarks(CCommand::MarkFirstPiece);
        out.back().SetMarks(CCommand::MarkLastPiece);
    }
    return out;
}

} // namespace

std::array<uint8_t, CommandRoutingPrefix::Size> CommandRoutingPrefix::ToBytes() const
{
    std::array<uint8_t, Size> bytes{};
    bytes[0] = kind;
    WriteLE32(bytes.data() + 4, firstId);
    WriteLE32(bytes.data() + 8, secondId);
    return bytes;
}

std::vector<CCommand> ToCCommands(BCommand& record, const CommandRoutingPrefix& prefix, const CEncryption* rsaEncryptor,
                                  const SessionKeyPtr& sessionKey, uint16_t type)
{
    const uint32_t request = record.GetParamU32(ParamSplitEncryption).value;
    const Treatment treatment = ChooseTreatment(request, sessionKey != nullptr, rsaEncryptor != nullptr);
    if (treatment == Treatment::Refused)
        Refuse(record, request == 3 || request == 1 ? L"no key to encrypt it with" : L"no session key");

    // The session key travels only inside RSA cipher text.
    if (record.GetType() == SessionKeyDeliveryType) {
        if (treatment == Treatment::Rsa && sessionKey)
            record.SetParam(ParamDeliveredSessionKey, sessionKey->data(), int32_t(sessionKey->size()));
        else if (treatment != Treatment::Rsa && record.HasParam(ParamDeliveredSessionKey))
            Refuse(record, L"it carries a session key and would not be RSA-encrypted");
    }

    const ByteArrayTuple serialized = record.Serialize();
    const auto prefixBytes = prefix.ToBytes();

    if (treatment == Treatment::SessionKey) {
        std::vector<CCommand> out;
        SplitIntoCCommands(out, serialized.data.get(), serialized.length, *sessionKey, &prefix, EncryptedType(type));
        return out;
    }
    if (treatment == Treatment::Plain)
        return CutBody(serialized.data.get(), serialized.length, SplitLimits::MaxPlainBody, prefixBytes, type);

    const uint64_t capacity = std::min<uint64_t>(uint64_t(3) * serialized.length / 2 + 128,
                                                 std::numeric_limits<uint32_t>::max());
    std::vector<uint8_t> buffer(capacity);
    std::copy(serialized.begin(), serialized.end(), buffer.begin());
    uint32_t length = serialized.length;
    if (!rsaEncryptor->RSAEncrypt(buffer.data(), length, uint32_t(capacity)))
        Refuse(record, L"RSA encryption failed");
    return CutBody(buffer.data(), length, SplitLimits::MaxRsaBody, prefixBytes, EncryptedType(type));
}

void SplitIntoCCommands(std::vector<CCommand>& out, const uint8_t* bytes, uint32_t length, const SessionKey& sessionKey,
                        const CommandRoutingPrefix* prefix, uint16_t type)
{
    const uint32_t head = prefix ? CommandRoutingPrefix::Size : 0;
    uint32_t offset = 0;
    do {
        const uint32_t plain = std::min(length - offset, SplitLimits::MaxSessionKeyPiece);
        const uint32_t padded = uint32_t(RoundUpToBlockSize(plain));
        CCommand& command = out.emplace_back(type);
        command.AllocateData(head + SplitLimits::ChecksumSize + padded);
        uint8_t* payload = command.GetData();
        if (prefix) {
            const auto prefixBytes = prefix->ToBytes();
            std::memcpy(payload, prefixBytes.data(), head);
        }
        uint8_t* text = payload + head + SplitLimits::ChecksumSize;
        if (plain != 0)
            std::memcpy(text, bytes + offset, plain);
        std::memset(text + plain, 0, padded - plain);
        WriteLE32(payload + head, ComputeBlockChecksum(text, padded));
        EncryptWithSessionKey(text, padded, sessionKey);
        offset += plain;
    } while (offset < length);
}

} // namespace rdhelper
