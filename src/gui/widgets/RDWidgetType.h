// The side-panel widget types: one bit each, so that queries can take a mask.
#pragma once

#include <cstdint>

namespace rdgui {

enum RDWidgetType : uint32_t {
    WidgetTypeChat = 1,
    WidgetTypeAudioConference = 2,
    WidgetTypeVideo = 8,
    WidgetTypeBackMonitor = 64,
    WidgetTypeWhiteboard = 128,
    WidgetTypeSessionList = 256,
    WidgetTypeFileBox = 1024,
    // Every type, in queries.
    WidgetTypeAll = 0x7fffffff,
};

// Whether the value names one of the seven types.
constexpr bool IsKnownWidgetType(uint32_t type)
{
    switch (type) {
    case WidgetTypeChat:
    case WidgetTypeAudioConference:
    case WidgetTypeVideo:
    case WidgetTypeBackMonitor:
    case WidgetTypeWhiteboard:
    case WidgetTypeSessionList:
    case WidgetTypeFileBox:
        return true;
    default:
        return false;
    }
}

// A type against a query's type, a mask of types or WidgetTypeAll.
constexpr bool WidgetTypeMatches(uint32_t type, uint32_t query)
{
    return (type & query) != 0;
}

} // namespace rdgui
