// The parameters of one request to the master server: named texts that render as
// key=value&key=value, plus an optional payload that travels beside the text. The master-server
// connectors fill one per request; the master-connect handler sends the text and the payload.
#pragma once

#include "core/ByteArrayTuple.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace rdhelper {

class MasterCommand {
public:
    MasterCommand() = default;
    MasterCommand(const MasterCommand& other);
    MasterCommand& operator=(const MasterCommand& other);
    MasterCommand(MasterCommand&&) noexcept = default;
    MasterCommand& operator=(MasterCommand&&) noexcept = default;
    ~MasterCommand() = default;

    // Keys are lower-cased (ASCII only, whatever the locale) and the first value set for a key
    // stays; "&" in a value becomes "_" so that it cannot start a parameter of its own.
    void SetParameter(const std::wstring& key, const std::wstring& value);
    // Decimal text.
    void SetParameter(const std::wstring& key, int32_t value);
    // Standard base64 text.
    void SetParameter(const std::wstring& key, const ByteArrayTuple& bytes);

    // The parameters in key order; no character is escaped.
    std::wstring GetText();

    // Filled directly by the code that builds a request; the record owns the bytes.
    uint32_t payloadLength = 0;
    std::unique_ptr<uint8_t[]> payload;

private:
    bool m_textIsStale = true;
    std::map<std::wstring, std::wstring> m_parameters;
    std::wstring m_text;
};

} // namespace rdhelper
