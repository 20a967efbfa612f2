/*
 * Decodes a byte buffer into group, buddy and machine records, one for each call of Next. A record
 * is a kind byte followed by properties, each made of an ID byte, a four-byte length and the
 * value. It has no length of its own: it ends at the first ID that does not belong to its kind,
 * and that byte is taken as the next kind. The readers share m_position, which only moves forward.
 * The buffer is not copied and must outlive the reader. CountRecords runs the same parse on a
 * reader of its own, without keeping texts and buffers.
 */
#include "gui/buddy/BuddyListReader.h"

#include "core/CException.h"
#include "core/TextConversion.h"

#include <algorithm>
#include <memory>
#include <string>

namespace rdgui {

namespace buddylistreader {
namespace {

[[noreturn]] void Fail(const char* text)
{
    throw rdhelper::CException(rdhelper::CException::KindSerialization, text);
}

// These IDs are accepted in all three kinds of record. The gap between the ranges matters: 65 is a
// property of groups.
bool IsConnectionProperty(uint8_t id) { return (id >= 57 && id <= 64) || (id >= 68 && id <= 70); }

uint32_t U32(const uint8_t* value, uint32_t length)
{
    if (length != 4)
        Fail("parameter length doesn't match an int");
    // Little-endian, put together byte by byte, so neither the alignment of the buffer nor the
    // byte order of the machine matters: 01 02 00 00 gives 513. The casts keep the shift by 24 out
    // of signed arithmetic.
    return uint32_t(value[0]) | uint32_t(value[1]) << 8 | uint32_t(value[2]) << 16 | uint32_t(value[3]) << 24;
}

bool Bool(const uint8_t* value, uint32_t length)
{
    if (length != 1)
        Fail("parameter length doesn't match a bool");
    return value[0] != 0;
}

// Text without surrogates, as nearly every name is, is widened unit by unit; the rest goes
// through the general conversion, which gives the same for such text. A name is read only as far
// as the list keeps it: two units a character at most.
std::wstring Wide(const uint8_t* value, uint32_t length)
{
    // Below two bytes the subtraction in the next step would wrap around to a huge count.
    if (length < 2)
        return {};
    // The last unit is left out as the terminator: 10 bytes hold 4 units of text, and 2 bytes give
    // an empty text. An odd byte at the end is ignored.
    const uint32_t units = std::min(length / 2 - 1, uint32_t(2 * kMaxListNameLength));
    std::wstring text(units, L'\0');
    for (uint32_t i = 0; i < units; ++i) {
        const uint32_t unit = uint32_t(value[2 * i]) | uint32_t(value[2 * i + 1]) << 8;
        // The first surrogate discards what was widened so far and converts the text again from
        // its start.
        if (unit >= 0xD800 && unit <= 0xDFFF)
            return ListName(rdhelper::Utf16BufferToWString(value, 2 * units, false));
        text[i] = static_cast<wchar_t>(unit);
    }
    return ListName(std::move(text));
}

// Keeps each byte of the value, unlike Wide, which leaves out the last unit.
std::string Narrow(const uint8_t* value, uint32_t length) { return std::string(value, value + length); }

rdhelper::ByteArrayTuple Buffer(const uint8_t* value, uint32_t length)
{
    rdhelper::ByteArrayTuple buffer = rdhelper::ByteArrayTuple::Allocate(length);
    if (length)
        std::copy(value, value + length, buffer.data.get());
    return buffer;
}

} // namespace
} // namespace buddylistreader

using namespace buddylistreader;

bool ReadConnectionProperty(uint8_t id, tConnectionProperties& properties, const uint8_t* value, uint32_t length)
{
    const int index = tConnectionProperties::IndexOf(id);
    // An ID without a slot returns false before the value is looked at; a known one throws if its
    // length is not 4.
    if (index < 0)
        return false;
    properties.values[std::size_t(index)] = int32_t(U32(value, length));
    return true;
}

BuddyListReader::BuddyListReader(const uint8_t* data, std::size_t length, bool completeList)
    : m_data(data), m_length(length), m_completeList(completeList)
{
}

// This list decides where a group record ends. An ID handled in ReadGroup but absent here would
// end the record and be taken as a kind byte. The lists for buddies and machines work the same
// way.
bool BuddyListReader::IsGroupProperty(uint8_t id)
{
    switch (id) {
    case 17: case 10: case 65: case 79: case 80: case 76: case 81: case 82: case 111: case 112: case 89: return true;
    default: return IsConnectionProperty(id);
    }
}

bool BuddyListReader::IsBuddyProperty(uint8_t id)
{
    switch (id) {
    case 18: case 17: case 7: case 24: case 9: case 40: case 113: case 45: case 50: case 52: case 104: case 114:
    case 8: case 33: case 25: case 102: case 35: case 36: case 28: case 27: case 106: case 117: return true;
    default: return IsConnectionProperty(id);
    }
}

bool BuddyListReader::IsMachineProperty(uint8_t id)
{
    switch (id) {
    case 18: case 7: case 26: case 40: case 113: case 45: case 39: return true;
    default: return IsConnectionProperty(id);
    }
}

uint32_t BuddyListReader::ReadLength()
{
    // m_position never passes m_length, so the difference cannot wrap around, whereas adding to
    // the position could.
    if (m_length - m_position < 4)
        Fail("not enough data");
    const uint32_t length = U32(m_data + m_position, 4);
    m_position += 4;
    return length;
}

bool BuddyListReader::NextProperty(bool (*belongs)(uint8_t), Property& property)
{
    // A foreign ID is left unread for Next. A kind byte must therefore differ from the property
    // IDs of the record before it, or it would be read as one more property.
    if (m_position >= m_length || !belongs(m_data[m_position]))
        return false;
    property.id = m_data[m_position++];
    property.length = ReadLength();
    property.value = m_data + m_position;
    // Compared with what is left, so a claimed length of 0xFFFFFFFF fails here instead of
    // overflowing a sum. The position passes the value only after this check; the ID merely
    // selects the error text.
    if (property.length > m_length - m_position) {
        switch (property.id) {
        case 10: case 82: case 9: case 8: case 33: case 114: Fail("string size too large");
        case 89: case 35: case 36: Fail("buffer size too large");
        default: Fail("not enough data");
        }
    }
    m_position += property.length;
    return true;
}

// Properties may come in any order: one that is absent keeps the record's default, and one that is
// repeated overwrites the earlier value.
tGroupRecord BuddyListReader::ReadGroup()
{
    tGroupRecord record;
    Property p;
    while (NextProperty(&IsGroupProperty, p)) {
        switch (p.id) {
        case 17: record.groupId = U32(p.value, p.length); break;
        // The counting pass steps over texts and buffers without allocating. Numbers and bools are
        // decoded in both passes, so one of a wrong length stops both at the same record.
        case 10: if (m_keepValues) record.name = Wide(p.value, p.length); break;
        case 65: record.expandState = U32(p.value, p.length); break;
        case 79: record.isShared = Bool(p.value, p.length); break;
        case 80: record.flag80 = Bool(p.value, p.length); break;
        case 76: record.sharedGroupPermission = U32(p.value, p.length); break;
        case 81: record.value81 = U32(p.value, p.length); break;
        case 82: if (m_keepValues) record.text82 = Wide(p.value, p.length); break;
        case 111: record.value111 = U32(p.value, p.length); break;
        case 112: record.value112 = U32(p.value, p.length); break;
        case 89: if (m_keepValues) record.groupKey = Buffer(p.value, p.length); break;
        default: ReadConnectionProperty(p.id, record.connectionProperties, p.value, p.length);
        }
    }
    return record;
}

tBuddyRecord BuddyListReader::ReadBuddy()
{
    tBuddyRecord record;
    Property p;
    while (NextProperty(&IsBuddyProperty, p)) {
        switch (p.id) {
        case 18: record.BuddyId = U32(p.value, p.length); break;
        case 17: record.GroupId = U32(p.value, p.length); break;
        case 7: record.HalvornId = U32(p.value, p.length); break;
        case 24: record.AccountId = U32(p.value, p.length); break;
        case 9: if (m_keepValues) record.BuddyAlias = Wide(p.value, p.length); break;
        case 40: record.SupportedFeatures = U32(p.value, p.length); break;
        case 113: record.SupportedFeatures2 = U32(p.value, p.length); break;
        case 45: record.ClientType = U32(p.value, p.length); break;
        case 50: record.HadConnection = Bool(p.value, p.length); break;
        case 52: record.AccountType = U32(p.value, p.length); break;
        case 104: record.AccountFeatures = U32(p.value, p.length); break;
        case 114: if (m_keepValues) record.PictureURL = Narrow(p.value, p.length); break;
        case 8: if (m_keepValues) record.BuddyLogin = Wide(p.value, p.length); break;
        case 33: if (m_keepValues) record.DisplayName = Wide(p.value, p.length); break;
        case 25: record.State = U32(p.value, p.length); break;
        case 102: record.EncryptedWithGroupKey = Bool(p.value, p.length); break;
        case 35: if (m_keepValues) record.Password = Buffer(p.value, p.length); break;
        case 36: if (m_keepValues) record.Note = Buffer(p.value, p.length); break;
        case 28: record.SmartAccessRightsIncoming = U32(p.value, p.length); break;
        case 27: record.SmartAccessRightsOutgoing = U32(p.value, p.length); break;
        // Read and dropped; they are listed as buddy properties so that they do not end the
        // record.
        case 106: case 117: break;
        default: ReadConnectionProperty(p.id, record.connectionProperties, p.value, p.length);
        }
    }
    return record;
}

tMachineRecord BuddyListReader::ReadMachine()
{
    tMachineRecord record;
    // Comes from the constructor's argument, not from the data.
    record.IsCompleteList = m_completeList;
    // A machine sent without properties 40 and 113 thus reports 0 for both, whatever the record
    // type starts with.
    record.SupportedFeatures = 0;
    record.SupportedFeatures2 = 0;
    Property p;
    while (NextProperty(&IsMachineProperty, p)) {
        switch (p.id) {
        case 18: record.BuddyId = U32(p.value, p.length); break;
        case 7: record.HalvornId = U32(p.value, p.length); break;
        case 26: record.BuddySessionId = U32(p.value, p.length); break;
        case 40: record.SupportedFeatures = U32(p.value, p.length); break;
        case 113: record.SupportedFeatures2 = U32(p.value, p.length); break;
        case 45: record.ClientType = U32(p.value, p.length); break;
        case 39: record.OnlineState = U32(p.value, p.length); break;
        default: ReadConnectionProperty(p.id, record.connectionProperties, p.value, p.length);
        }
    }
    return record;
}

// Data with two groups and a buddy before a broken record gives 2, 1 and 0; the broken record is
// not counted.
BuddyListReader::Counts BuddyListReader::CountRecords(const uint8_t* data, std::size_t length)
{
    BuddyListReader reader(data, length, false);
    reader.m_keepValues = false;
    Counts counts;
    try {
        while (const auto record = reader.Next()) {
            switch (record->index()) {
            case 0: ++counts.groups; break;
            case 1: ++counts.buddies; break;
            default: ++counts.machines; break;
            }
        }
    } catch (const std::exception&) {
        // The records before the error are counted; the reading pass meets the error again.
    }
    return counts;
}

// Returns the next record of a known kind, or nothing at the end, which an empty buffer reaches at
// once. Unknown kinds are passed over in the loop.
std::optional<BuddyListReader::Record> BuddyListReader::Next()
{
    while (!m_done && m_position < m_length) {
        const uint8_t kind = m_data[m_position++];
        try {
            switch (kind) {
            case kKindGroup: return ReadGroup();
            case kKindBuddy: return ReadBuddy();
            case kKindMachine: return ReadMachine();
            default: {
                // An unknown kind is expected to carry a length right after its kind byte, which
                // lets it be skipped unread: with 20 bytes left, a length of 6 moves on to the
                // next record.
                const uint32_t length = ReadLength();
                // A record that claims more than is left ends the list without an error.
                if (length > m_length - m_position)
                    m_done = true;
                else
                    m_position += length;
            }
            }
        } catch (...) {
            // After an error the position may be in the middle of a record. Marking the reader
            // done makes later calls return nothing instead of taking such bytes as records.
            m_done = true;
            throw;
        }
    }
    m_done = true;
    return std::nullopt;
}

} // namespace rdgui
