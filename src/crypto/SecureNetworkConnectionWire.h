// Helpers of the two halves of SecureNetworkConnection (handshake and secure packets): reading
// and writing the class-15 commands' parameters, and the guard that keeps exceptions of received
// data inside the handlers. Included only by the connection's sources.
#pragma once

#include "core/BCommand.h"
#include "core/ByteBuffer.h"
#include "core/Logging.h"
#include "crypto/RDAutoSeededRandomPool.h"
#include "crypto/SecureNetworkCommands.h"

#include <boost/system/error_code.hpp>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace rdencrypt::connection_detail {

using rdhelper::BCommand;
using rdhelper::ByteArrayTuple;
using rdhelper::ByteBuffer;
namespace cmd = rdhelper::SecureNetworkCommands;

constexpr int kLogProgress = rdhelper::LogLevel::Verbose;
constexpr int kLogTransport = rdhelper::LogLevel::Info;
constexpr int kLogWarning = rdhelper::LogLevel::Warning;
constexpr int kLogRefusal = rdhelper::LogLevel::Error;

inline ByteBuffer Shared(const ByteArrayTuple& tuple)
{
    return ByteBuffer(tuple.data, tuple.length, true);
}

inline ByteBuffer ParamBytes(const BCommand& command, uint8_t id)
{
    return Shared(command.GetParam(id));
}

inline ByteBuffer Serialized(const BCommand& command)
{
    return Shared(command.Serialize());
}

// Takes the bytes over (a temporary moves in, anything else is copied): the command's parameters
// share them, so nobody else may change them. Throws CException on malformed bytes.
inline BCommand Parse(ByteBuffer bytes)
{
    BCommand command;
    command.DeserializeShared(bytes.GetTuple());
    return command;
}

inline uint32_t U32(const BCommand& command, uint8_t id)
{
    return command.GetParamU32(id).value;
}

inline bool IsCommand(const BCommand& command, uint8_t type)
{
    return command.GetType() == type
        && command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassSecureNetwork;
}

inline BCommand NewCommand(uint8_t type)
{
    return BCommand(type, BCommand::ClassSecureNetwork);
}

// Whole 4-byte values only.
inline std::vector<uint32_t> ReadU32List(const BCommand& command, uint8_t id)
{
    const ByteArrayTuple bytes = command.GetParam(id);
    std::vector<uint32_t> values(bytes.length / 4);
    for (size_t i = 0; i < values.size(); ++i) {
        const uint8_t* p = bytes.data.get() + 4 * i;
        values[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    return values;
}

inline void SetU32List(BCommand& command, uint8_t id, const std::vector<uint32_t>& values)
{
    if (values.empty())
        return;
    std::vector<uint8_t> bytes;
    bytes.reserve(values.size() * 4);
    for (uint32_t value : values)
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(uint8_t(value >> shift));
    command.SetParam(id, bytes.data(), int32_t(bytes.size()));
}

inline void SetByteList(BCommand& command, uint8_t id, const std::vector<uint8_t>& values)
{
    if (!values.empty())
        command.SetParam(id, values.data(), int32_t(values.size()));
}

inline std::vector<uint32_t> SortedUnique(std::vector<uint32_t> values)
{
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

inline bool Contains(const std::vector<uint32_t>& sorted, uint32_t value)
{
    return std::binary_search(sorted.begin(), sorted.end(), value);
}

inline std::wstring Text(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

inline std::wstring ErrorMessage(const boost::system::error_code& error)
{
    return Text(error.message());
}

inline BCommand MakeErrorCommand(uint32_t code)
{
    BCommand error = NewCommand(cmd::SecureNetworkError);
    error.SetParamU8(cmd::ErrorParam::ResetFlag, 1);
    error.SetParamU32(cmd::ErrorParam::ErrorCode, code);
    return error;
}

// The IVs of the packets one side of a connection seals: drawn from a pool of its own, seeded
// once, in blocks for many IVs at a time rather than one draw (or one pool) per packet.
class IVReserve : public CryptoPP::RandomNumberGenerator {
public:
    void GenerateBlock(CryptoPP::byte* output, size_t size) override
    {
        if (size > sizeof m_block) {
            m_pool.GenerateBlock(output, size);
            return;
        }
        if (size > m_left) {
            m_pool.GenerateBlock(m_block, sizeof m_block);
            m_left = sizeof m_block;
        }
        CryptoPP::byte* next = m_block + sizeof m_block - m_left;
        std::memcpy(output, next, size);
        std::memset(next, 0, size);
        m_left -= size;
    }

private:
    rdhelper::RDAutoSeededRandomPool m_pool{false, 32};
    CryptoPP::byte m_block[192];
    size_t m_left = 0;
};

// Exceptions never leave a handler of received data: they end in a log line and `onFailure`.
// Both are called as given, so that a handler's closures cost no allocation.
template <class Body, class OnFailure>
void RunGuarded(const wchar_t* where, const Body& body, const OnFailure& onFailure)
{
    try {
        body();
        return;
    } catch (const std::exception& e) {
        rdhelper::LogException(where, e);
    }
    try {
        onFailure();
    } catch (const std::exception& e) {
        rdhelper::LogException(where, e);
    }
}

} // namespace rdencrypt::connection_detail
