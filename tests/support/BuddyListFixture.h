// Writes list data as the account server sends it: group, buddy and machine records of
// properties, and puts it into a list command split between its two byte parameters. Fields at
// their defaults are left out (the reader gives them back as defaults); the first ID of each
// record is always written. Header-only, so that fuzz targets and peers can use it.
#pragma once

#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "gui/buddy/BuddyListRecords.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rdtest {

class BuddyListWriter {
public:
    static constexpr uint8_t kParamAccountId = 6;
    static constexpr uint8_t kParamList = 15;
    static constexpr uint8_t kParamListRest = 94;

    BuddyListWriter& Group(const rdgui::tGroupRecord& r)
    {
        Kind(20);
        U32(17, r.groupId);
        if (!r.name.empty())
            Wide(10, r.name);
        if (r.expandState != rdgui::tGroupRecord::kDefaultExpandState)
            U32(65, r.expandState);
        Connection(r.connectionProperties);
        if (r.isShared)
            Bool(79, true);
        if (r.flag80)
            Bool(80, true);
        NonZero(76, r.sharedGroupPermission);
        NonZero(81, r.value81);
        if (!r.text82.empty())
            Wide(82, r.text82);
        NonZero(111, r.value111);
        NonZero(112, r.value112);
        if (r.groupKey.length)
            Bytes(89, r.groupKey.data.get(), r.groupKey.length);
        return *this;
    }

    BuddyListWriter& Buddy(const rdgui::tBuddyRecord& r)
    {
        Kind(19);
        U32(18, r.BuddyId);
        NonZero(17, r.GroupId);
        NonZero(7, r.HalvornId);
        NonZero(24, r.AccountId);
        if (!r.BuddyAlias.empty())
            Wide(9, r.BuddyAlias);
        if (r.SupportedFeatures)
            U32(40, *r.SupportedFeatures);
        if (r.SupportedFeatures2)
            U32(113, *r.SupportedFeatures2);
        NonZero(45, r.ClientType);
        if (r.HadConnection)
            Bool(50, true);
        NonZero(52, r.AccountType);
        Connection(r.connectionProperties);
        NonZero(104, r.AccountFeatures);
        if (!r.PictureURL.empty())
            Bytes(114, r.PictureURL.data(), uint32_t(r.PictureURL.size()));
        if (!r.BuddyLogin.empty())
            Wide(8, r.BuddyLogin);
        if (r.DisplayName)
            Wide(33, *r.DisplayName);
        NonZero(25, r.State);
        if (r.EncryptedWithGroupKey)
            Bool(102, true);
        if (r.Password.length)
            Bytes(35, r.Password.data.get(), r.Password.length);
        if (r.Note.length)
            Bytes(36, r.Note.data.get(), r.Note.length);
        NonZero(28, r.SmartAccessRightsIncoming);
        NonZero(27, r.SmartAccessRightsOutgoing);
        return *this;
    }

    BuddyListWriter& Machine(const rdgui::tMachineRecord& r)
    {
        Kind(21);
        U32(18, r.BuddyId);
        NonZero(7, r.HalvornId);
        NonZero(26, r.BuddySessionId);
        if (r.SupportedFeatures)
            U32(40, *r.SupportedFeatures);
        if (r.SupportedFeatures2)
            U32(113, *r.SupportedFeatures2);
        NonZero(45, r.ClientType);
        Connection(r.connectionProperties);
        if (r.OnlineState)
            U32(39, *r.OnlineState);
        return *this;
    }

    // A record of a kind the reader skips by its length.
    BuddyListWriter& Unknown(uint8_t kind, const std::vector<uint8_t>& body)
    {
        Kind(kind);
        Le32(uint32_t(body.size()));
        m_bytes.insert(m_bytes.end(), body.begin(), body.end());
        return *this;
    }

    // Any property, for values of the wrong length.
    BuddyListWriter& Property(uint8_t id, const std::vector<uint8_t>& value)
    {
        return Bytes(id, value.data(), uint32_t(value.size()));
    }

    const std::vector<uint8_t>& Data() const { return m_bytes; }

    // The first `split` bytes (all when larger) in parameter 15, the rest in 94 when there is any.
    static void PutList(rdhelper::BCommand& command, const std::vector<uint8_t>& list, std::size_t split = SIZE_MAX)
    {
        split = std::min(split, list.size());
        command.SetParam(kParamList, list.data(), int32_t(split));
        if (split < list.size())
            command.SetParam(kParamListRest, list.data() + split, int32_t(list.size() - split));
    }

    static std::shared_ptr<rdhelper::BCommand> ListCommand(uint8_t type, uint32_t accountId,
                                                           const std::vector<uint8_t>& list,
                                                           std::size_t split = SIZE_MAX)
    {
        auto command = std::make_shared<rdhelper::BCommand>(type, rdhelper::BCommand::ClassAccount);
        command->SetParamU32(kParamAccountId, accountId);
        PutList(*command, list, split);
        return command;
    }

private:
    void Kind(uint8_t kind) { m_bytes.push_back(kind); }
    void Le32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            m_bytes.push_back(uint8_t(v >> (8 * i)));
    }
    BuddyListWriter& Bytes(uint8_t id, const void* value, uint32_t length)
    {
        m_bytes.push_back(id);
        Le32(length);
        const auto* bytes = static_cast<const uint8_t*>(value);
        m_bytes.insert(m_bytes.end(), bytes, bytes + length);
        return *this;
    }
    void U32(uint8_t id, uint32_t v)
    {
        const uint8_t le[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        Bytes(id, le, 4);
    }
    void NonZero(uint8_t id, uint32_t v)
    {
        if (v)
            U32(id, v);
    }
    void Bool(uint8_t id, bool v)
    {
        const uint8_t b = v ? 1 : 0;
        Bytes(id, &b, 1);
    }
    void Wide(uint8_t id, const std::wstring& text)
    {
        const rdhelper::ByteArrayTuple utf16 = rdhelper::WStringToUtf16Buffer(text, true);
        Bytes(id, utf16.data.get(), utf16.length);
    }
    void Connection(const rdgui::tConnectionProperties& properties)
    {
        for (std::size_t i = 0; i < properties.values.size(); ++i)
            NonZero(rdgui::tConnectionProperties::kIds[i], uint32_t(properties.values[i]));
    }

    std::vector<uint8_t> m_bytes;
};

} // namespace rdtest
