/*
 * Serves one pasteboard request at a time: find the row, get its bytes and convert them only if
 * they are plain text that was found under the common name. Bytes of a row named exactly as the
 * requested type go out unchanged, because they are already in that type's form.
 */
#include "clipboard/PasteboardDataProvider.h"

#include "clipboard/LineEnds.h"
#include "clipboard/PasteboardFormat.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "session/HelperFuncs.h"

#include <boost/format.hpp>

namespace rddatatransceiver {

namespace {

constexpr std::size_t kMostLoggedTypeLength = 200;

// Ignores case and also accepts longer names: "text/plain;charset=UTF-16LE" matches.
bool IsUtf16(const std::string& type)
{
    std::string lower = type;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("charset=utf-16") != std::string::npos;
}

// The common plain text (UTF-16LE, Windows line ends, a NUL at the end) in the local type's form.
PasteboardBaseProvider::Bytes LocalPlainText(const PasteboardBaseProvider::Bytes& common, const std::string& type)
{
    std::wstring text = rdhelper::Utf16BufferToWString(common.data(), uint32_t(common.size()), false);
    // NULs go from both ends, while one inside the text stays. The UTF-16 text "A", CR, LF, "B",
    // NUL becomes "A", LF, "B". A text of NULs alone becomes empty.
    const size_t first = text.find_first_not_of(L'\0');
    if (first == std::wstring::npos)
        text.clear();
    else
        text = text.substr(first, text.find_last_not_of(L'\0') - first + 1);
    text = WindowsToUnixLineEnds(text);
    if (IsUtf16(type)) {
        const rdhelper::ByteArrayTuple utf16 = rdhelper::WStringToUtf16Buffer(text, false);
        return PasteboardBaseProvider::Bytes(utf16.begin(), utf16.end());
    }
    const std::string utf8 = rdhelper::WStringToUtf8(text);
    return PasteboardBaseProvider::Bytes(utf8.begin(), utf8.end());
}

} // namespace

std::optional<PasteboardBaseProvider::Bytes> PasteboardDataProvider::ProvideDataForType(const std::string& type)
{
    if (IsTerminating())
        return std::nullopt;
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"Pasteboard: Data requested for type: %1%") %
               rdclientbase::HelperFuncs::LogField(rdhelper::Utf8ToWString(type), kMostLoggedTypeLength));
    bool common = false;
    const ClipboardContentRowPtr row = RowWithType(type, &common);
    if (!row)
        return std::nullopt;
    std::optional<Bytes> data = DataForRow(row);
    // Both conditions matter: a common format that is not plain text must not be decoded as
    // UTF-16.
    if (data && common && PasteboardFormat::ConformsTo(rdhelper::Utf8ToWString(type), PasteboardFormat::Kind::PlainText))
        return LocalPlainText(*data, type);
    return data;
}

} // namespace rddatatransceiver
