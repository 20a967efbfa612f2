#include "core/FileSystemText.h"

#include "core/TextConversion.h"

namespace rdhelper {

std::string NarrowFromWString(const std::wstring& path)
{
    return WStringToUtf8(path);
}

} // namespace rdhelper
