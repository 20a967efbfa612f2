#include "gui/buddy/ChatRecipient.h"

#include "core/LittleEndian.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

namespace ChatLogic::ChatManagerTypes {

namespace {

auto Identity(const ChatRecipient& r) { return std::make_tuple(r.accountId, r.sessionId.GetNumber(), r.halvornId); }

void PutU32(std::vector<uint8_t>& out, uint32_t value)
{
    uint8_t bytes[4];
    rdhelper::WriteLittleEndian(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}

// The count is the length modulo 65536, and exactly that many characters follow.
void PutName(std::vector<uint8_t>& out, const std::wstring& name)
{
    const auto count = uint16_t(name.size());
    uint8_t unit[2];
    rdhelper::WriteLittleEndian(unit, count);
    out.insert(out.end(), unit, unit + 2);
    for (uint16_t i = 0; i < count; ++i) {
        rdhelper::WriteLittleEndian(unit, uint16_t(uint32_t(name[i]) & 0xFFFF));
        out.insert(out.end(), unit, unit + 2);
    }
}

// Reads forward through an element; a field past the end reads as 0 or empty.
class ElementReader {
public:
    explicit ElementReader(const rdhelper::ByteArrayTuple& bytes) : m_bytes(bytes.data.get()), m_left(bytes.length) {}

    bool AtEnd() const { return m_left == 0; }

    template <class T>
    T Number()
    {
        if (m_left < sizeof(T)) {
            m_left = 0;
            return 0;
        }
        const T value = rdhelper::ReadLittleEndian<T>(m_bytes);
        Skip(sizeof(T));
        return value;
    }

    std::wstring Name()
    {
        const uint16_t count = Number<uint16_t>();
        std::wstring name;
        name.reserve(std::min<size_t>(count, m_left / 2));
        for (uint16_t i = 0; i < count && m_left >= 2; ++i)
            name.push_back(wchar_t(Number<uint16_t>()));
        if (name.size() < count)
            m_left = 0;
        return name;
    }

private:
    void Skip(size_t n)
    {
        m_bytes += n;
        m_left -= n;
    }

    const uint8_t* m_bytes;
    size_t m_left;
};

} // namespace

bool operator<(const ChatRecipient& a, const ChatRecipient& b) { return Identity(a) < Identity(b); }

bool operator==(const ChatRecipient& a, const ChatRecipient& b) { return Identity(a) == Identity(b); }

bool IsOwnMember(const ChatRecipient& own, const ChatRecipient& member)
{
    if (own.accountId == 0)
        return member.accountId == 0 && member.halvornId == own.halvornId;
    return member.accountId == own.accountId && member.sessionId.GetNumber() == own.sessionId.GetNumber() &&
           (member.halvornId == 0 || member.halvornId == own.halvornId);
}

rdhelper::ByteArrayTuple SerializeChatRecipient(const ChatRecipient& recipient)
{
    std::vector<uint8_t> out;
    out.reserve(20 + 2 * (recipient.displayName.size() + recipient.fallbackName.size()));
    PutU32(out, recipient.accountId);
    PutU32(out, recipient.halvornId);
    PutU32(out, recipient.auxiliaryId);
    PutName(out, recipient.displayName);
    PutName(out, recipient.fallbackName);
    PutU32(out, recipient.tailValue);
    auto tuple = rdhelper::ByteArrayTuple::Allocate(uint32_t(out.size()));
    std::memcpy(tuple.data.get(), out.data(), out.size());
    return tuple;
}

ChatRecipient DeserializeChatRecipient(const rdhelper::ByteArrayTuple& bytes)
{
    ElementReader in(bytes);
    ChatRecipient recipient;
    recipient.accountId = in.Number<uint32_t>();
    recipient.halvornId = in.Number<uint32_t>();
    recipient.auxiliaryId = in.Number<uint32_t>();
    recipient.displayName = in.Name();
    recipient.fallbackName = in.Name();
    if (!in.AtEnd())
        recipient.tailValue = in.Number<uint32_t>();
    return recipient;
}

std::wstring GetDisplayName(const ChatRecipient& recipient, bool withId)
{
    const std::wstring& name = recipient.displayName.empty() ? recipient.fallbackName : recipient.displayName;
    if (name.empty())
        return recipient.halvornId != 0 ? std::to_wstring(recipient.halvornId) : std::wstring();
    if (withId && recipient.halvornId != 0 && recipient.sessionId.GetNumber() == 0)
        return name + L" (" + std::to_wstring(recipient.halvornId) + L")";
    return name;
}

bool CompareByDisplayName(const ChatRecipient& a, const ChatRecipient& b) { return a.displayName < b.displayName; }

} // namespace ChatLogic::ChatManagerTypes
