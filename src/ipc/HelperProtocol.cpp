#include "ipc/HelperProtocol.h"

#include <array>

namespace rdhelper {

namespace {

// The switch word: bit n is the switch at position n of the request's fixed order.
constexpr std::array<bool HelperArgumentFlags::*, 12> kSwitchBits{
    &HelperArgumentFlags::deleteOverrides,
    &HelperArgumentFlags::updateLaunchPropertyLists,
    &HelperArgumentFlags::launchPropertyListValue,
    &HelperArgumentFlags::loadDaemon,
    &HelperArgumentFlags::startAppAsProcess,
    &HelperArgumentFlags::waitForServiceTermination,
    &HelperArgumentFlags::uninstall,
    &HelperArgumentFlags::deletePreferences,
    &HelperArgumentFlags::host,
    &HelperArgumentFlags::addAuthPluginMechanism,
    &HelperArgumentFlags::removeAuthPluginMechanism,
    &HelperArgumentFlags::deleteAuthPlugin,
};

void AppendU16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(uint8_t(value >> shift));
}

uint16_t GetU16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

uint32_t GetU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutText(std::vector<uint8_t>& out, const std::string& text)
{
    AppendU16(out, uint16_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

std::vector<uint8_t> Frame(uint32_t magic, uint16_t kind, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> frame;
    frame.reserve(HelperProtocol::kHeaderSize + payload.size());
    PutU32(frame, magic);
    AppendU16(frame, HelperProtocol::kSchemaVersion);
    AppendU16(frame, kind);
    PutU32(frame, uint32_t(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// Reads the fields of a payload in order; any shortfall or bad text marks the whole read failed.
class PayloadReader {
public:
    PayloadReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    uint16_t U16()
    {
        if (m_size - m_offset < 2) {
            m_failed = true;
            return 0;
        }
        const uint16_t value = GetU16(m_data + m_offset);
        m_offset += 2;
        return value;
    }
    std::string Text()
    {
        const size_t length = U16();
        if (m_failed || length > HelperProtocol::kMaxTextSize || m_size - m_offset < length) {
            m_failed = true;
            return {};
        }
        std::string text(reinterpret_cast<const char*>(m_data + m_offset), length);
        m_offset += length;
        if (text.find('\0') != std::string::npos)
            m_failed = true;
        return text;
    }
    // True when every field read and nothing is left over.
    bool Done() const { return !m_failed && m_offset == m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_offset = 0;
    bool m_failed = false;
};

bool FitsText(const std::string& text)
{
    return text.size() <= HelperProtocol::kMaxTextSize && text.find('\0') == std::string::npos;
}

// Reads and checks the header of a frame of one direction, whose kinds run from firstKind to
// lastKind.
HelperFrameError ReadHeader(const uint8_t* data, uint32_t magic, uint16_t firstKind, uint16_t lastKind,
                            HelperFrameHeader& header)
{
    header.magic = GetU32(data);
    header.version = GetU16(data + 4);
    header.kind = GetU16(data + 6);
    header.length = GetU32(data + 8);
    if (header.magic != magic)
        return HelperFrameError::BadMagic;
    if (header.version != HelperProtocol::kSchemaVersion)
        return HelperFrameError::BadVersion;
    if (header.length > HelperProtocol::kMaxPayloadSize)
        return HelperFrameError::Oversized;
    if (header.kind < firstKind || header.kind > lastKind)
        return HelperFrameError::UnknownKind;
    return HelperFrameError::None;
}

// Whether the payload is exactly the length its header announced.
HelperFrameError PayloadSizeError(const HelperFrameHeader& header, size_t size)
{
    if (size == header.length)
        return HelperFrameError::None;
    return size < header.length ? HelperFrameError::Incomplete : HelperFrameError::TrailingData;
}

} // namespace

std::vector<uint8_t> HelperProtocol::EncodeRequest(const HelperRequest& request)
{
    std::vector<uint8_t> payload;
    switch (request.message) {
    case HelperMessage::NeedsUpdate:
        if (!FitsText(request.path))
            return {};
        PutText(payload, request.path);
        break;
    case HelperMessage::RunWithArguments: {
        uint16_t word = 0;
        for (size_t bit = 0; bit < kSwitchBits.size(); ++bit)
            if (request.arguments.flags.*kSwitchBits[bit])
                word |= uint16_t(1u << bit);
        AppendU16(payload, word);
        if (!FitsText(request.arguments.bundlePath))
            return {};
        PutText(payload, request.arguments.bundlePath);
        break;
    }
    case HelperMessage::Version:
    case HelperMessage::Terminate:
        break;
    }
    return Frame(kRequestMagic, uint16_t(request.message), payload);
}

std::vector<uint8_t> HelperProtocol::EncodeAnswer(const HelperAnswer& answer)
{
    std::vector<uint8_t> payload;
    if (!answer.text.empty() && FitsText(answer.text))
        PutText(payload, answer.text);
    return Frame(kAnswerMagic, uint16_t(answer.code), payload);
}

HelperFrameError HelperProtocol::ReadRequestHeader(const uint8_t* data, HelperFrameHeader& header)
{
    return ReadHeader(data, kRequestMagic, uint16_t(HelperMessage::Version), uint16_t(HelperMessage::Terminate),
                      header);
}

HelperFrameError HelperProtocol::ReadRequestPayload(const HelperFrameHeader& header, const uint8_t* data, size_t size,
                                                    HelperRequest& request)
{
    if (const HelperFrameError error = PayloadSizeError(header, size); error != HelperFrameError::None)
        return error;
    HelperRequest read;
    read.message = HelperMessage(header.kind);
    PayloadReader reader(data, size);
    switch (read.message) {
    case HelperMessage::NeedsUpdate:
        read.path = reader.Text();
        break;
    case HelperMessage::RunWithArguments: {
        const uint16_t word = reader.U16();
        if (word & ~kSwitchMask)
            return HelperFrameError::BadPayload;
        for (size_t bit = 0; bit < kSwitchBits.size(); ++bit)
            read.arguments.flags.*kSwitchBits[bit] = (word >> bit) & 1;
        read.arguments.bundlePath = reader.Text();
        break;
    }
    case HelperMessage::Version:
    case HelperMessage::Terminate:
        break;
    }
    if (!reader.Done())
        return HelperFrameError::BadPayload;
    request = std::move(read);
    return HelperFrameError::None;
}

HelperFrameError HelperProtocol::ReadRequest(const uint8_t* data, size_t size, HelperRequest& request)
{
    if (size < kHeaderSize)
        return HelperFrameError::Incomplete;
    HelperFrameHeader header;
    const HelperFrameError error = ReadRequestHeader(data, header);
    if (error != HelperFrameError::None)
        return error;
    return ReadRequestPayload(header, data + kHeaderSize, size - kHeaderSize, request);
}

HelperFrameError HelperProtocol::ReadAnswerHeader(const uint8_t* data, HelperFrameHeader& header)
{
    return ReadHeader(data, kAnswerMagic, uint16_t(HelperAnswerCode::No), uint16_t(HelperAnswerCode::Malformed),
                      header);
}

HelperFrameError HelperProtocol::ReadAnswerPayload(const HelperFrameHeader& header, const uint8_t* data, size_t size,
                                                   HelperAnswer& answer)
{
    if (const HelperFrameError error = PayloadSizeError(header, size); error != HelperFrameError::None)
        return error;
    HelperAnswer read;
    read.code = HelperAnswerCode(header.kind);
    if (size > 0) {
        PayloadReader reader(data, size);
        read.text = reader.Text();
        if (!reader.Done())
            return HelperFrameError::BadPayload;
    }
    answer = std::move(read);
    return HelperFrameError::None;
}

const char* HelperProtocol::ErrorName(HelperFrameError error)
{
    switch (error) {
    case HelperFrameError::None: return "none";
    case HelperFrameError::Incomplete: return "incomplete";
    case HelperFrameError::TrailingData: return "trailing data";
    case HelperFrameError::BadMagic: return "not a helper request";
    case HelperFrameError::BadVersion: return "unknown schema version";
    case HelperFrameError::UnknownKind: return "unknown message";
    case HelperFrameError::Oversized: return "oversized";
    case HelperFrameError::BadPayload: return "bad payload";
    }
    return "unknown";
}

const char* HelperProtocol::MessageName(HelperMessage message)
{
    switch (message) {
    case HelperMessage::Version: return "version";
    case HelperMessage::NeedsUpdate: return "needsUpdate";
    case HelperMessage::RunWithArguments: return "runWithArguments";
    case HelperMessage::Terminate: return "terminate";
    }
    return "unknown";
}

} // namespace rdhelper
