#include "network/CDataStreamOut.h"

#include "core/CStreamData.h"

namespace rdnetwork {

CDataStreamOut::CDataStreamOut(uint32_t compressionLevel)
    : SendBuffer(std::make_shared<rdhelper::CStreamData>(
          compressionLevel == kNoCompression ? rdhelper::CStreamData::ModePlain : rdhelper::CStreamData::ModeDeflate,
          compressionLevel))
{
    value105 = compressionLevel;
}

CDataStreamOut::~CDataStreamOut() = default;

} // namespace rdnetwork
