// Reads a partner's 592-byte file records, alone and as a directory listing, from arbitrary bytes.
// A record of enough bytes must read, its name must end within its field, and writing it again
// must give the same bytes but for the two terminators that the reader puts in place.
#include "core/BCommand.h"
#include "data/FileTransferCommands.h"
#include "session/CFileManager.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <cstring>
#include <limits>

using namespace rddatatransceiver;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

// Input: the first 4 bytes are the listing's count (parameter 8), the rest its records.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > size_t(std::numeric_limits<int32_t>::max()))
        return 0;
    WIN32_FIND_DATAW record;
    const bool read = ReadFindData(data, size, record);
    if (read != (size >= kFindDataSize))
        std::abort();
    if (read) {
        if (rdclientbase::CFileManager::GetFindDataName(record).size() >= WIN32_FIND_DATAW::kNameUnits)
            std::abort();
        uint8_t written[kFindDataSize];
        WriteFindData(record, written);
        uint8_t expected[kFindDataSize];
        std::memcpy(expected, data, kFindDataSize);
        std::memset(expected + 44 + 2 * 259, 0, 2);
        std::memset(expected + 564 + 2 * 13, 0, 2);
        if (std::memcmp(written, expected, kFindDataSize) != 0)
            std::abort();
    }

    if (size < 4)
        return 0;
    int32_t count;
    std::memcpy(&count, data, 4);
    rdhelper::BCommand command(RDCmdFT_Reply_GetDir);
    command.SetParamInt32(FTParam::Count, count);
    command.SetParam(FTParam::Records, data + 4, int32_t(size - 4));
    command.SetParam(FTParam::DriveTypes, data + 4, int32_t((size - 4) / 2));
    const DirectoryListing listing = GetDirectoryListing(command);
    if (listing.valid && count > 0 && listing.records.size() != std::size_t(count))
        std::abort();
    if (!listing.driveTypes.empty() && listing.driveTypes.size() != listing.records.size())
        std::abort();
    return 0;
}
