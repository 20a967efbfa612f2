// The wire form between the GUI and the root helper on its Unix socket: one request frame, one
// answer frame, each a 12-byte little-endian header and a payload of a fixed layout per message.
// Every field is checked on reading; the helper acts only on a request that reads exactly.
#pragma once

#include "ipc/HelperArguments.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rdhelper {

enum class HelperMessage : uint16_t {
    Version = 1,          // no payload; answered with the helper's version text
    NeedsUpdate = 2,      // the requesting installation's path; answered Yes or No
    RunWithArguments = 3, // the twelve switches and the path; answered Yes on success
    Terminate = 4,        // no payload; the helper ends after answering
};

enum class HelperAnswerCode : uint16_t {
    No = 0,
    Yes = 1,
    Refused = 2,   // the caller may not use the helper
    Malformed = 3, // the request did not read
};

struct HelperRequest {
    HelperMessage message = HelperMessage::Version;
    HelperArguments arguments; // RunWithArguments
    std::string path;          // NeedsUpdate

    bool operator==(const HelperRequest&) const = default;
};

struct HelperAnswer {
    HelperAnswerCode code = HelperAnswerCode::No;
    std::string text; // Version

    bool operator==(const HelperAnswer&) const = default;
};

enum class HelperFrameError {
    None,
    Incomplete,  // fewer bytes than the header announces
    TrailingData,
    BadMagic,
    BadVersion,
    UnknownKind,
    Oversized,   // the announced payload is larger than any request can be
    BadPayload,
};

struct HelperFrameHeader {
    uint32_t magic = 0;
    uint16_t version = 0;
    uint16_t kind = 0; // HelperMessage or HelperAnswerCode
    uint32_t length = 0;
};

class HelperProtocol {
public:
    static constexpr uint32_t kRequestMagic = 0x52484452; // "RDHR"
    static constexpr uint32_t kAnswerMagic = 0x41484452;  // "RDHA"
    static constexpr uint16_t kSchemaVersion = 1;
    static constexpr size_t kHeaderSize = 12;
    static constexpr size_t kMaxTextSize = 4096; // a path or a version text, UTF-8 without NUL
    static constexpr size_t kMaxPayloadSize = 2 + 2 + kMaxTextSize;
    // Bits of the switch word beyond the twelve switches must be clear.
    static constexpr uint16_t kSwitchMask = 0x0fff;

    // Empty when a path is longer than kMaxTextSize or holds a NUL.
    static std::vector<uint8_t> EncodeRequest(const HelperRequest& request);
    static std::vector<uint8_t> EncodeAnswer(const HelperAnswer& answer);

    // The header alone, from kHeaderSize bytes, so that a reader can refuse a frame before it
    // reads (or holds memory for) the payload.
    static HelperFrameError ReadRequestHeader(const uint8_t* data, HelperFrameHeader& header);
    static HelperFrameError ReadRequestPayload(const HelperFrameHeader& header, const uint8_t* data, size_t size,
                                               HelperRequest& request);
    // One whole frame, exactly.
    static HelperFrameError ReadRequest(const uint8_t* data, size_t size, HelperRequest& request);

    static HelperFrameError ReadAnswerHeader(const uint8_t* data, HelperFrameHeader& header);
    static HelperFrameError ReadAnswerPayload(const HelperFrameHeader& header, const uint8_t* data, size_t size,
                                              HelperAnswer& answer);

    static const char* ErrorName(HelperFrameError error);
    static const char* MessageName(HelperMessage message);
};

} // namespace rdhelper
