#include "screen/RectParam.h"

#include "core/BCommand.h"
#include "core/LittleEndian.h"

namespace rdshared {

CRect ReadRectParam(const rdhelper::BCommand& command, uint8_t id)
{
    const rdhelper::ByteArrayTuple bytes = command.GetParam(id);
    if (bytes.length != 16 || !bytes.data)
        return CRect();
    const uint8_t* p = bytes.data.get();
    return CRect(rdhelper::ReadLittleEndian<int32_t>(p), rdhelper::ReadLittleEndian<int32_t>(p + 4),
                 rdhelper::ReadLittleEndian<int32_t>(p + 8), rdhelper::ReadLittleEndian<int32_t>(p + 12));
}

} // namespace rdshared
