#include "session/ParamListWriters.h"

#include "core/BCommand.h"
#include "core/TextConversion.h"

#include <memory>

namespace rdshared {

void SetParamVectorOfUInt(rdhelper::BCommand& command, uint8_t id, const std::vector<uint32_t>& values)
{
    command.AddParamVector(id, values, [](uint32_t value) {
        auto bytes = std::make_shared_for_overwrite<uint8_t[]>(4);
        for (int i = 0; i < 4; ++i)
            bytes[i] = uint8_t(value >> (8 * i));
        return rdhelper::ByteArrayTuple(4, std::move(bytes));
    });
}

void SetParamVectorOfString(rdhelper::BCommand& command, uint8_t id, const std::vector<std::wstring>& texts)
{
    command.AddParamVector(id, texts, [](const std::wstring& text) { return rdhelper::WStringToUtf16Buffer(text, false); });
}

} // namespace rdshared
