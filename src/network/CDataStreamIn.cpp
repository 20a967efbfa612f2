#include "network/CDataStreamIn.h"

#include "core/BCommandStreamReader.h"
#include "core/CStreamData.h"
#include "network/CPacketCache.h"

namespace rdnetwork {

CDataStreamIn::CDataStreamIn(uint32_t compressionLevel)
    : Parser(std::make_shared<rdhelper::BCommandStreamReader>(std::make_shared<rdhelper::CStreamData>(
          compressionLevel == kNoCompression ? rdhelper::CStreamData::ModePlain : rdhelper::CStreamData::ModeInflate,
          compressionLevel))),
      Cache(std::make_shared<CPacketCache>())
{
    value105 = compressionLevel;
}

CDataStreamIn::~CDataStreamIn() = default;

} // namespace rdnetwork
