#include "screen/CMonitorInfo.h"

#include "core/Logging.h"
#include "platform/DisplayServices.h"
#include "screen/MonitorInfoHelper.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/format.hpp>
#include <boost/lexical_cast/try_lexical_convert.hpp>

#include <algorithm>
#include <optional>

namespace rdshared {

namespace {

constexpr uint32_t kRelevantFlags = rdplatform::DisplayServices::kAddFlag | rdplatform::DisplayServices::kRemoveFlag |
                                    rdplatform::DisplayServices::kDesktopShapeChangedFlag;

// The entry of one token: four numbers separated by 'x' or 'X'; nothing for any other token.
std::optional<RemoteDisplayMode> ParseDisplayModeToken(const std::wstring& token)
{
    if (token.size() > CMonitorInfo::kMaxDisplayModeTokenLength)
        return std::nullopt;
    std::vector<std::wstring> parts;
    boost::split(parts, token, boost::is_any_of(L"xX"), boost::token_compress_on);
    if (parts.size() != 4)
        return std::nullopt;
    // The list comes from the partner: a part that is no number fails its entry, it does not end
    // the session's thread.
    uint32_t numbers[4] = {};
    for (std::size_t i = 0; i < 4; ++i)
        if (!boost::conversion::try_lexical_convert(parts[i], numbers[i]))
            return std::nullopt;
    RemoteDisplayMode mode;
    mode.width = numbers[0];
    mode.height = numbers[1];
    mode.third = numbers[2];
    mode.fourth = numbers[3];
    return mode;
}

// Token by token, so that a long list costs no more than the entries that are read. strict: the
// first token that is not an entry fails the list (empty result); else it gives an entry of zeros.
std::shared_ptr<std::vector<RemoteDisplayMode>> ParseDisplayModeList(const std::wstring& text, bool strict,
                                                                     bool& truncated)
{
    auto modes = std::make_shared<std::vector<RemoteDisplayMode>>();
    truncated = false;
    const wchar_t* const separators = L",;";
    for (size_t start = text.find_first_not_of(separators); start != std::wstring::npos;) {
        if (modes->size() == CMonitorInfo::kMaxDisplayModes) {
            truncated = true;
            break;
        }
        const size_t end = std::min(text.find_first_of(separators, start), text.size());
        const auto mode = ParseDisplayModeToken(text.substr(start, end - start));
        if (!mode && strict)
            return nullptr;
        modes->push_back(mode.value_or(RemoteDisplayMode()));
        start = text.find_first_not_of(separators, end);
    }
    std::stable_sort(modes->begin(), modes->end(), [](const RemoteDisplayMode& a, const RemoteDisplayMode& b) {
        return a.width != b.width ? a.width < b.width : a.height < b.height;
    });
    return modes;
}

} // namespace

std::shared_ptr<CMonitorInfo> CMonitorInfo::getInstance()
{
    // Kept to the end of the process, never destroyed, like the helper its callback uses.
    static const auto* const instance = new std::shared_ptr<CMonitorInfo>(std::make_shared<CMonitorInfo>(
        rdplatform::DisplayServices::Current(), [helper = MonitorInfoHelper::Instance()] { helper->scheduleUpdate(); }));
    return *instance;
}

CMonitorInfo::CMonitorInfo(std::shared_ptr<rdplatform::DisplayServices> services, ScheduleUpdate scheduleUpdate)
    : m_services(std::move(services)), m_scheduleUpdate(std::move(scheduleUpdate))
{
    Update();
    m_registration = m_services->RegisterReconfigurationCallback(
        [this](uint32_t displayID, uint32_t flags) { ReconfigureDisplayCallback(displayID, flags); });
}

CMonitorInfo::~CMonitorInfo()
{
    m_registration.reset();
}

int32_t CMonitorInfo::GetMonitorCount() const
{
    std::lock_guard lock(m_mutex);
    return int32_t(m_monitors.size());
}

std::shared_ptr<const CMonitorInfo::MonitorSettings> CMonitorInfo::GetMonitorInfoByIndex(int32_t index) const
{
    std::lock_guard lock(m_mutex);
    if (index < 0 || std::size_t(index) >= m_monitors.size()) {
        RD_LOG(rdhelper::LogLevel::Error, L"MonitorInfo.GetMonitorInfoByIndex() Invalid monitor: iIndex=" +
                                              std::to_wstring(index) + L" iMonitorCount=" +
                                              std::to_wstring(m_monitors.size()));
        return nullptr;
    }
    return m_monitors[std::size_t(index)];
}

std::shared_ptr<const CMonitorInfo::MonitorSettings> CMonitorInfo::GetShownMonitorInfo() const
{
    const auto settings = UserSettingsInstance.Get();
    const int32_t index = settings ? settings->GetInt(UserSettingsKeys::Current_Monitor) : 0;
    std::lock_guard lock(m_mutex);
    if (index < 0 || std::size_t(index) >= m_monitors.size()) {
        RD_LOG(rdhelper::LogLevel::Error, L"MonitorInfo.GetShownMonitorInfo() Invalid monitor: iIndex=" +
                                              std::to_wstring(index) + L" iMonitorCount=" +
                                              std::to_wstring(m_monitors.size()));
        return nullptr;
    }
    return m_monitors[std::size_t(index)];
}

CRect CMonitorInfo::GetBoundingRect() const
{
    std::lock_guard lock(m_mutex);
    return m_boundingRect;
}

bool CMonitorInfo::GetWorkArea(CRect& area) const
{
    area.SetRectEmpty();
    if (const auto frame = m_services->GetMainScreenVisibleFrame()) {
        const auto x = int32_t(frame->x), y = int32_t(frame->y);
        area.SetRect(x, y, x + int32_t(frame->width), y + int32_t(frame->height));
    }
    return true;
}

void CMonitorInfo::DisplayReconfigurationFinished()
{
    getInstance()->ReconfigurationFinished();
}

void CMonitorInfo::ReconfigurationFinished()
{
    RD_LOG(rdhelper::LogLevel::Info, L"DisplayReconfigurationFinished");
    Update();
}

std::shared_ptr<const CMonitorInfo::MonitorSettings> CMonitorInfo::ReadMonitor(uint32_t displayID) const
{
    const DisplayMode mode(displayID, m_services);
    auto monitor = std::make_shared<MonitorSettings>();
    monitor->name = mode.monitorName();
    monitor->bounds = mode.displayBounds();
    monitor->displayID = displayID;
    monitor->isMain = mode.isMain();
    monitor->isBuiltin = mode.isBuiltin();
    monitor->isActive = mode.isActive();
    monitor->isAsleep = mode.isAsleep();
    monitor->isHiDPI = mode.isHiDPI();
    monitor->width = int32_t(mode.width);
    monitor->height = int32_t(mode.height);
    monitor->bitsPerPixel = mode.bitsPerPixel;
    if (rdhelper::GetLogLevel() <= rdhelper::LogLevel::Info)
        rdhelper::Log(boost::wformat(L"Display found: %1% (%2%x%3%) main: %4% / openGL: %5% / active: %6% / sleep: %7% / "
                                     L"builtin: %8% / HiDPI: %9% / displayID: %10%") %
                          monitor->name % monitor->bounds.Width() % monitor->bounds.Height() % monitor->isMain %
                          monitor->openGL % monitor->isActive % monitor->isAsleep % monitor->isBuiltin %
                          monitor->isHiDPI % monitor->displayID,
                      rdhelper::LogLevel::Info);
    return monitor;
}

void CMonitorInfo::Update()
{
    std::vector<uint32_t> displayIDs;
    const int32_t result = m_services->GetOnlineDisplayList(displayIDs);
    if (displayIDs.empty()) {
        std::vector<uint32_t> active;
        m_services->GetActiveDisplayList(active);
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"CGGetOnlineDisplayList: %1% / displayCount: %2% / activeCount: %3%") %
                                              result % displayIDs.size() % active.size());
        return;
    }
    Monitors monitors;
    for (const uint32_t displayID : displayIDs) {
        auto monitor = ReadMonitor(displayID);
        if (monitor->isMain)
            monitors.insert(monitors.begin(), std::move(monitor));
        else
            monitors.push_back(std::move(monitor));
    }
    CRect bounding;
    for (const auto& monitor : monitors) {
        bounding.left = std::min(bounding.left, monitor->bounds.left);
        bounding.top = std::min(bounding.top, monitor->bounds.top);
        bounding.right = std::max(bounding.right, monitor->bounds.right);
        bounding.bottom = std::max(bounding.bottom, monitor->bounds.bottom);
    }
    std::lock_guard lock(m_mutex);
    m_monitors = std::move(monitors);
    m_boundingRect = bounding;
}

void CMonitorInfo::ReconfigureDisplayCallback(uint32_t displayID, uint32_t flags)
{
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"ReconfigureDisplayCallback displayID: %1%, flags: %2%") % displayID % flags);
    if ((flags & 0xFFFF & kRelevantFlags) != 0 && m_scheduleUpdate)
        m_scheduleUpdate();
}

std::shared_ptr<std::vector<RemoteDisplayMode>> CMonitorInfo::ParseDisplayModes(const std::wstring& text)
{
    bool truncated = false;
    auto modes = ParseDisplayModeList(text, false, truncated);
    if (truncated)
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CMonitorInfo::ParseDisplayModes(): more than %1% display modes, the rest ignored") %
                   kMaxDisplayModes);
    return modes;
}

std::shared_ptr<std::vector<RemoteDisplayMode>> CMonitorInfo::TryParseDisplayModes(const std::wstring& text,
                                                                                   bool& truncated)
{
    return ParseDisplayModeList(text, true, truncated);
}

} // namespace rdshared
