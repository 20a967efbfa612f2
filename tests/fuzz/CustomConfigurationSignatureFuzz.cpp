// Reads arbitrary bytes as a custom configuration's signature file, and its signature entry (or
// the raw input) as a signature of a fixed content. A decoded table never holds more entries than
// its count allows, a refused input leaves the table as it was, and nothing random verifies.
#include "core/Logging.h"
#include "gui/customizable/ConfigurationSigning.h"
#include "gui/customizable/CustomConfigurationJsonSignature.h"
#include "core/TextConversion.h"
#include "ipc/Base64.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdtest::KeepLogLevelFromFirstInput(rdhelper::LogLevel::Critical);
    const std::string input(reinterpret_cast<const char*>(data), size);
    rdcustomizable::CustomConfigurationJsonSignature signature;
    const std::string kept = rdcustomizable::CustomConfigurationJsonSignature::SerializeToString({{L"k", L"v"}});
    if (!signature.DeserializeFromString(kept))
        std::abort();
    const bool decoded = signature.DeserializeFromString(input);
    if (!decoded && signature.GetTable().size() != 1)
        std::abort();
    // Each entry takes at least 8 bytes of the decoded input, which is 3/4 of the text.
    if (decoded && signature.GetTable().size() * 8 > size)
        std::abort();
    std::string candidate = input;
    const auto entry = signature.GetTable().find(rdcustomizable::CustomConfigurationJsonSignature::kSignatureKey);
    if (decoded && entry != signature.GetTable().end())
        candidate = rdhelper::Base64Decode(rdhelper::WStringToUtf8(entry->second));
    if (rdcustomizable::VerifySignedContent("Rondelmark.json", candidate))
        std::abort();
    return 0;
}
