#include "clipboard/ClipboardContentOffer.h"

#include "clipboard/ClipboardRecords.h"
#include "clipboard/PasteboardFormat.h"
#include "core/TextConversion.h"
#include "session/HelperFuncs.h"

#include <algorithm>
#include <unordered_set>

namespace rddatatransceiver {

namespace {

using Kind = PasteboardFormat::Kind;

// A type name of a partner in a log line is cut to this.
constexpr std::size_t kMostLoggedOfferedTypeLength = 128;

// Types beyond this many are counted, not named, in the log line.
constexpr std::size_t kMostLoggedOfferedTypes = 32;

// The set answers in log time: a partner's content may hold any number of rows.
void AddOfferedTypeOnce(std::vector<std::string>& types, std::unordered_set<std::string>& seen, const std::string& type)
{
    if (seen.insert(type).second)
        types.push_back(type);
}

} // namespace

ClipboardContentOffer::ClipboardContentOffer(const ClipboardContent& content)
{
    const std::string marker = rdhelper::WStringToUtf8OrEmpty(kClipboardInformationMarkerType);
    std::unordered_set<std::string> seenFileTypes, seenPromised;
    for (const ClipboardContentRowPtr& row : content.GetRows()) {
        if (!row)
            continue;
        const std::wstring type = PasteboardFormat::LinuxFormat(row->GetName());
        if (type == kClipboardInformationRowName || type == kClipboardInformationMarkerType) {
            rdplatform::IPasteboard::Bytes bytes(row->GetData().begin(), row->GetData().end());
            const auto found = std::find_if(m_stored.begin(), m_stored.end(),
                                            [&](const auto& entry) { return entry.first == marker; });
            if (found != m_stored.end())
                found->second = std::move(bytes);
            else
                m_stored.emplace_back(marker, std::move(bytes));
            continue;
        }
        // A name that is no text in UTF-8 is no type anybody could paste.
        const std::string local = rdhelper::WStringToUtf8OrEmpty(type);
        if (local.empty())
            continue;
        if (PasteboardFormat::ConformsTo(type, Kind::FileUrl))
            AddOfferedTypeOnce(m_fileTypes, seenFileTypes, local);
        else if (PasteboardFormat::ConformsTo(type, Kind::Text) || PasteboardFormat::ConformsTo(type, Kind::Image) ||
                 PasteboardFormat::ConformsTo(type, Kind::CompositeContent))
            AddOfferedTypeOnce(m_promised, seenPromised, local);
    }
}

bool ClipboardContentOffer::IsFileType(const std::string& type) const
{
    return std::find(m_fileTypes.begin(), m_fileTypes.end(), type) != m_fileTypes.end();
}

std::wstring ClipboardContentOffer::TypesForLog() const
{
    std::wstring text;
    std::size_t count = 0;
    const auto add = [&](const std::string& type) {
        if (count++ >= kMostLoggedOfferedTypes)
            return;
        if (!text.empty())
            text += L", ";
        text += rdclientbase::HelperFuncs::LogField(rdhelper::Utf8ToWString(type), kMostLoggedOfferedTypeLength);
    };
    for (const auto& [type, bytes] : m_stored)
        add(type);
    for (const std::string& type : m_promised)
        add(type);
    for (const std::string& type : m_fileTypes)
        add(type);
    if (count > kMostLoggedOfferedTypes)
        text += L" and " + std::to_wstring(count - kMostLoggedOfferedTypes) + L" more";
    return text;
}

} // namespace rddatatransceiver
