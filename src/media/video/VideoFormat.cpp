/*
 * Looks up the RDC_ name of a pixel layout by its number, so the table must keep the order of the
 * VideoPixelFormat values.
 */
#include "media/video/VideoFormat.h"

namespace rdmultimedia {

const wchar_t* PixelFormatName(uint32_t pixelFormat)
{
    static constexpr const wchar_t* kNames[] = {L"RDC_UNDEF", L"RDC_RGB_16", L"RDC_RGB_24", L"RDC_RGB_32", L"RDC_YV12",
                                                L"RDC_IYUV",  L"RDC_YUY2",   L"RDC_UYVY",   L"RDC_MJPG"};
    return pixelFormat < sizeof(kNames) / sizeof(kNames[0]) ? kNames[pixelFormat] : L"Unknown";
}

} // namespace rdmultimedia
