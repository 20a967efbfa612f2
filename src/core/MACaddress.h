// A 6-byte hardware (Ethernet) address with its text forms. The UDP firewall consideration keeps
// the MAC addresses of default gateways in this form, in its cache file and against its table of
// router vendors. The all-zero value stands for no address.
#pragma once

#include <array>
#include <cstdint>
#include <string>

class MACaddress {
public:
    using Bytes = std::array<uint8_t, 6>;

    enum Separator : int32_t { NoSeparator = 0, Colon = 1, Dash = 2 };

    MACaddress() = default;
    explicit MACaddress(const Bytes& bytes) : m_bytes(bytes) {}
    // Accepts 00:1A:2B:3C:4D:5E, 00-1a-2b-3c-4d-5e and 001A2B3C4D5E in any letter case; an empty
    // text is the all-zero address. Throws rdhelper::CException("MACaddress: parse error").
    explicit MACaddress(const std::wstring& text);

    // Two hexadecimal digits per byte, joined by ":" (Colon), "-" (Dash) or nothing (any other
    // kind). The firewall cache file uses Colon in upper case.
    std::wstring Format(int32_t separator, bool upperCase) const;
    // The first three bytes (the vendor prefix) are equal.
    bool SameVendor(const MACaddress& other) const;

    const Bytes& GetBytes() const { return m_bytes; }
    bool IsZero() const { return m_bytes == Bytes{}; }
    bool operator==(const MACaddress& other) const = default;

private:
    Bytes m_bytes{};
};
