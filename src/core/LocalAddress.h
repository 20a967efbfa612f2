// Address texts and this computer's own addresses: host:port texts taken apart, IPv4 numbers
// between their 32-bit and dotted forms, private-address tests, and the local IPv4 addresses and
// host name that the network code and the log header use.
// IPv4 numbers are in host order with the first octet in the high byte (1.2.3.4 is 0x01020304).
// None of these functions throws; malformed input gives a neutral value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rdhelper {

// The text before the last ":", the whole text when there is none.
std::wstring GetHostPart(const std::wstring& address);

std::wstring IPv4ToString(uint32_t address);
// 0 for a malformed text (and for 0.0.0.0). Blanks and tabs are ignored anywhere.
uint32_t ParseIPv4(const std::wstring& text);

// 192.168/16, 172.16/12, 10/8, 127/8 or 169.254/16.
bool IsPrivateAddress(uint32_t address);
// The same ranges tested on the leading characters of a dotted text; nothing is parsed.
bool IsPrivateAddressText(const std::wstring& text);

// The local addresses joined by ","; limit 0 means all of them.
std::wstring GetLocalIPListText(uint32_t limit);
// The first local address outside 7.0.0.0/8; the last one when all lie there; 0 when none.
uint32_t GetLocalIPv4();

} // namespace rdhelper

// The port after the last ":"; no value when there is no ":" or the port is no 16-bit number
// (the conversion error is logged).
std::optional<uint16_t> GetPortFromIP(const std::wstring& address);

// The IPv4 addresses of the interfaces that are up and not loopback, in the system's order;
// asked anew on every call.
std::vector<std::wstring> LocalIPVector();

// This computer's host name; empty when it cannot be read.
std::wstring GetHostName();
