// Builds meeting-list blocks as the account server sends them: tagged values (a tag byte, a u32
// little-endian length, the value), texts as UTF-16LE with their terminator.
#pragma once

#include "core/ByteArrayTuple.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace rdtest {

// Builds a byte block by appending: each call adds to the end and returns the builder, so calls
// chain in the order the records shall have. Raw writes a well-formed record, and Int, Flag, Text
// and Meeting rest on it. Length and Bytes do not check each other, so a test can announce more or
// fewer bytes than follow.
class MeetingListRecords {
public:
    MeetingListRecords& Raw(uint8_t tag, const std::vector<uint8_t>& value)
    {
        return Length(tag, uint32_t(value.size())).Bytes(value);
    }
    // The tag and a length of one's choosing, nothing after it.
    MeetingListRecords& Length(uint8_t tag, uint32_t length)
    {
        m_bytes.push_back(tag);
        // Lowest byte first: a length of 258 becomes 02 01 00 00.
        for (int i = 0; i < 4; ++i)
            m_bytes.push_back(uint8_t(length >> (8 * i)));
        return *this;
    }
    MeetingListRecords& Bytes(const std::vector<uint8_t>& bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    MeetingListRecords& Int(uint8_t tag, int32_t value)
    {
        // Shifted as unsigned, so negative numbers keep their two's complement form: -2 becomes FE
        // FF FF FF.
        std::vector<uint8_t> bytes(4);
        for (int i = 0; i < 4; ++i)
            bytes[std::size_t(i)] = uint8_t(uint32_t(value) >> (8 * i));
        return Raw(tag, bytes);
    }
    MeetingListRecords& Flag(uint8_t tag, bool value) { return Raw(tag, {uint8_t(value ? 1 : 0)}); }
    MeetingListRecords& Text(uint8_t tag, const std::wstring& text) { return Raw(tag, Utf16(text)); }
    MeetingListRecords& Meeting(int32_t number) { return Int(111, number); }

    static std::vector<uint8_t> Utf16(const std::wstring& text)
    {
        std::vector<uint8_t> bytes;
        for (const wchar_t c : text) {
            const uint32_t code = uint32_t(c);
            // Codes beyond 16 bits are split into a surrogate pair: 0x1F600 gives D83D and DE00,
            // written 3D D8 00 DE. Where wchar_t has 16 bits, the pair is already in the text and
            // passes through the other branch.
            if (code >= 0x10000) {
                const uint32_t high = 0xD800 + ((code - 0x10000) >> 10), low = 0xDC00 + ((code - 0x10000) & 0x3FF);
                bytes.insert(bytes.end(), {uint8_t(high), uint8_t(high >> 8), uint8_t(low), uint8_t(low >> 8)});
            } else {
                bytes.insert(bytes.end(), {uint8_t(code), uint8_t(code >> 8)});
            }
        }
        // The terminator counts in the record's length, so an empty text has length 2.
        bytes.insert(bytes.end(), {0, 0});
        return bytes;
    }

    const std::vector<uint8_t>& Data() const { return m_bytes; }
    rdhelper::ByteArrayTuple Tuple() const
    {
        rdhelper::ByteArrayTuple tuple = rdhelper::ByteArrayTuple::Allocate(uint32_t(m_bytes.size()));
        // An empty vector may return a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!m_bytes.empty())
            std::memcpy(tuple.data.get(), m_bytes.data(), m_bytes.size());
        return tuple;
    }

private:
    std::vector<uint8_t> m_bytes;
};

} // namespace rdtest
