// A LAN key block of a test's own for the built programs that meet over the test's LAN, stored in
// the machine settings file of a program's home as the settings store keeps that setting
// (enciphered with its per-setting key); and whether an address of that LAN takes connections.
#pragma once

#include "app/SessionPrograms.h"
#include "core/ByteArrayTuple.h"
#include "core/TextConversion.h"
#include "crypto/StoredBytesAES.h"
#include "network/CommandHandlerRoutingLan.h"
#include "platform/PreferenceStore.h"
#include "settings/CStorageEncrypted.h"
#include "settings/StoragePlist.h"
#include "support/LanNamespaces.h"
#include "support/ScreenSessionRun.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>

namespace rdtest {

// The block as the settings store keeps it. The same `variant` gives the same block; none is the
// built-in one.
inline rdhelper::ByteArrayTuple StoredLanKey(uint8_t variant = 0)
{
    using rdnetwork::CommandHandlerRoutingLan;
    CommandHandlerRoutingLan::LanKeyBlock block;
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = uint8_t(0xA5 ^ (i * 29 + 7) ^ variant);
    EXPECT_NE(block, CommandHandlerRoutingLan::kDefaultLanKeyBlock);
    rdhelper::ByteArrayTuple plain = rdhelper::ByteArrayTuple::Allocate(uint32_t(block.size()));
    std::copy(block.begin(), block.end(), plain.data.get());
    return rdhelper::EncryptByteArrayWithPadding(
        plain, rdhelper::CStorageEncrypted::KeyForName(CommandHandlerRoutingLan::kLanKeyBlockSetting));
}

inline void ConfigureLanKey(const std::filesystem::path& home, uint8_t variant = 0)
{
    const std::wstring key = rdnetwork::CommandHandlerRoutingLan::kLanKeyBlockSetting;
    const rdhelper::ByteArrayTuple stored = StoredLanKey(variant);
    const std::filesystem::path folder = home / "config" / "rondelmark";
    std::filesystem::create_directories(folder);
    rdplatform::PreferenceStore machine(
        rdhelper::StoragePlist::DomainName(rdhelper::StoragePlist::kMajorVersion, true), folder);
    ASSERT_TRUE(machine.SetValue(rdhelper::WStringToUtf8(key),
                                 rdplatform::PreferenceData(stored.data.get(), stored.data.get() + stored.length)));
    GiveToUser(home / "config", SessionProgram::User());
}

// Whether the address takes a TCP connection.
inline bool ListensOnLan(const char* address, uint16_t port)
{
    const int socket = ConnectOnLan(address, port);
    if (socket >= 0)
        ::close(socket);
    return socket >= 0;
}

} // namespace rdtest
