// Reads the metadata trailer of a recorded session file past its cipher. The key is a setting
// with a known default, so whoever makes a file can put any plain command behind it: the input is
// that plain command, encrypted and encoded here as the writer does it. The input is also read as
// the trailer's text itself. Metadata that was read must come back unchanged when written again.
#include "screen/RecordedSessionFile.h"
#include "crypto/StoredBytesAES.h"
#include "ipc/Base64.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace recordingmetadatafuzz {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void ReadBack(const std::optional<rdgui::RecordingMetadata>& metadata)
{
    if (metadata)
        Check(rdgui::ReadRecordingMetadata(rdgui::BuildRecordingMetadata(*metadata)) == metadata);
}

} // namespace recordingmetadatafuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace recordingmetadatafuzz;
    if (size == 0 || size > 0x40000)
        return 0;
    uint32_t length = static_cast<uint32_t>(size);
    const auto cipher = rdhelper::EncryptStoredBytes(data, length, 0);
    if (cipher)
        ReadBack(rdgui::ReadRecordingMetadata(rdhelper::Base64Encode(cipher.get(), length)));
    ReadBack(rdgui::ReadRecordingMetadata(std::string_view(reinterpret_cast<const char*>(data), size)));
    return 0;
}
