#include "transport/IdentifyRecord.h"

#include "core/LittleEndian.h"
#include "ipc/UserIdentity.h"
#include "session/ClientFeatureFlags.h"
#include "transport/AsioSettings.h"
#include "transport/TransportSettings.h"

namespace rdasiolib {

namespace {

constexpr uint32_t kClientIdOffset = 0;
constexpr uint32_t kSettingsValueOffset = 4;
constexpr uint32_t kClientKindOffset = 8;
constexpr uint32_t kConstantOffset = 12;
constexpr uint32_t kVersionOffset = 16;
constexpr uint32_t kFlagsOffset = 20;
constexpr uint32_t kFeatureFlagsOffset = 24;
constexpr uint32_t kExtendedFeatureFlagsOffset = 28;

uint32_t At(const uint8_t* bytes, uint32_t offset) { return rdhelper::ReadLittleEndian<uint32_t>(bytes + offset); }

} // namespace

void IdentifyRecord::Fill(IdentifyRecord& record)
{
    record = {};
    // The settings value and the client kind stay 0 until the client settings provide them.
    if (const std::shared_ptr<AsioSettings> settings = GetTransportSettings()) {
        record.clientId = static_cast<uint32_t>(settings->GetClientID());
        record.featureFlags = rdclientbase::GetClientFeatureFlags(*settings);
        record.extendedFeatureFlags =
            rdclientbase::GetExtendedFeatureFlags(*settings, rdhelper::IsCurrentUserRootUser());
    }
    record.constant = kConstant;
    record.version = kOwnVersion;
    record.flags = kOwnFlags;
}

bool IdentifyRecord::Parse(const uint8_t* bytes, uint32_t length, IdentifyRecord& record)
{
    record = {};
    if (length < kMinSize)
        return false;
    record.clientId = At(bytes, kClientIdOffset);
    record.settingsValue = At(bytes, kSettingsValueOffset);
    record.constant = At(bytes, kConstantOffset);
    record.version = At(bytes, kVersionOffset);
    if (length < kSize)
        return true;
    record.clientKind = At(bytes, kClientKindOffset);
    if (record.version >= kFlagsVersion)
        record.flags = At(bytes, kFlagsOffset);
    if (record.flags & kFlagFeatureFlags)
        record.featureFlags = At(bytes, kFeatureFlagsOffset);
    if (record.flags & kFlagExtendedFeatureFlags)
        record.extendedFeatureFlags = At(bytes, kExtendedFeatureFlagsOffset);
    return true;
}

std::array<uint8_t, IdentifyRecord::kSize> IdentifyRecord::ToBytes() const
{
    std::array<uint8_t, kSize> bytes{};
    rdhelper::WriteLittleEndian(bytes.data() + kClientIdOffset, clientId);
    rdhelper::WriteLittleEndian(bytes.data() + kSettingsValueOffset, settingsValue);
    rdhelper::WriteLittleEndian(bytes.data() + kClientKindOffset, clientKind);
    rdhelper::WriteLittleEndian(bytes.data() + kConstantOffset, constant);
    rdhelper::WriteLittleEndian(bytes.data() + kVersionOffset, version);
    rdhelper::WriteLittleEndian(bytes.data() + kFlagsOffset, flags);
    rdhelper::WriteLittleEndian(bytes.data() + kFeatureFlagsOffset, featureFlags);
    rdhelper::WriteLittleEndian(bytes.data() + kExtendedFeatureFlagsOffset, extendedFeatureFlags);
    return bytes;
}

} // namespace rdasiolib
