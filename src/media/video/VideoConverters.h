// The converters between the pixel layouts of CVideoFrame and the table that picks one for a
// source and destination pair. Colours follow ITU-R BT.601 in studio range, in integer arithmetic.
#pragma once

#include "media/video/CVideoFrame.h"

namespace rdmultimedia {

struct VideoConverters {
    enum class Allocation { None, Yv12IfNone, RgbIfNone, RgbAlways, Yuy2Always };
    struct Choice {
        Allocation allocation;
        CVideoFrame::Converter converter;
    };

    static Choice Select(const VideoFormat& source, const VideoFormat& destination);
    // The missing-converter line is written once a process; tests start that count again.
    static void ResetReportsForTesting();

    static void NoConversion(CVideoFrame& destination, const CVideoFrame& source);
    template <int SourceBytes, bool Half>
    static void RgbToYv12(CVideoFrame& destination, const CVideoFrame& source);
    static void RowCopy(CVideoFrame& destination, const CVideoFrame& source);
    static void Rgb32ToRgb24(CVideoFrame& destination, const CVideoFrame& source);
    static void Rgb24ToRgb32(CVideoFrame& destination, const CVideoFrame& source);
    template <int DestinationBytes>
    static void PlanarToRgb(CVideoFrame& destination, const CVideoFrame& source);
    static void SharePlanes(CVideoFrame& destination, const CVideoFrame& source);
    static void PlanarHalf(CVideoFrame& destination, const CVideoFrame& source);
    static void PlanarToYuy2(CVideoFrame& destination, const CVideoFrame& source);
    template <int DestinationBytes>
    static void PackedToRgb(CVideoFrame& destination, const CVideoFrame& source);
    static void PackedToYv12(CVideoFrame& destination, const CVideoFrame& source);
    static void PackedToYv12Half(CVideoFrame& destination, const CVideoFrame& source);
    static void ShareData(CVideoFrame& destination, const CVideoFrame& source);
    static void Jpg2Rgb(CVideoFrame& destination, const CVideoFrame& source);
    static void Jpg2Yv12(CVideoFrame& destination, const CVideoFrame& source);
};

} // namespace rdmultimedia
