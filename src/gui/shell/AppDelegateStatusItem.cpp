/*
 * Works out badge texts and status item images without keeping state: the count lives in the
 * tile's own label, which a chat message reads, raises by one and writes back.
 */
#include "gui/shell/AppDelegateStatusItem.h"

#include <charconv>
#include <limits>

namespace rdgui {

std::string AppDelegateStatusItem::RaisedBadgeLabel(const std::string& current)
{
    // The leading integer of the text, after blanks; a text without one counts as no messages.
    const char* begin = current.data();
    const char* end = begin + current.size();
    while (begin != end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    // from_chars takes a minus sign but no plus, so a plus is skipped here: "+4" gives "5".
    if (begin != end && *begin == '+')
        ++begin;
    long long count = 0;
    const auto [rest, error] = std::from_chars(begin, end, count);
    // On overflow from_chars leaves count unchanged, so the sign decides: a huge negative number
    // becomes 0 and gives "1", a huge positive one stays at the maximum.
    if (error == std::errc::result_out_of_range)
        count = (begin != end && *begin == '-') ? 0 : std::numeric_limits<long long>::max();
    else if (error != std::errc{})
        count = 0;
    // A badge that cannot count higher stays where it is.
    if (count == std::numeric_limits<long long>::max())
        return std::to_string(count);
    return std::to_string(count + 1);
}

void AppDelegateStatusItem::ChatMessageReceived(IDockTile& tile, bool applicationActive, bool notifyUser)
{
    if (applicationActive || !notifyUser)
        return;
    tile.RequestUserAttention();
    tile.SetBadgeLabel(RaisedBadgeLabel(tile.BadgeLabel()));
}

StatusItemImages AppDelegateStatusItem::MenuBarItemImages(bool monochrome)
{
    if (monochrome)
        return {kMonochromeImage, "", true};
    return {kColourImage, kColourImage, false};
}

bool AppDelegateStatusItem::ChangesMenuBarItemImage(const std::wstring& key)
{
    return key == kMonochromeIconKey || key == kTrayStateKey;
}

} // namespace rdgui
