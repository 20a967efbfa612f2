#include "ui/qt/kit/QtPasteboard.h"

#include "ui/kit/CMainThreadCall.h"

#include <QBuffer>
#include <QByteArray>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <functional>
#include <utility>

namespace rdgui {

namespace {

// Qt names the X text targets (UTF8_STRING, STRING, TEXT) with this one type.
constexpr const char* kQtPlainText = "text/plain";
// Forms that Qt adds of its own to what the owner offers.
constexpr const char* kQtPrivatePrefix = "application/x-qt-";

bool OnMainThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

// Runs a read on the main thread, where Qt's clipboard lives, and gives its result; the fallback
// when there is no application or the main thread cannot take it.
template <typename Result>
Result ReadOnMainThread(const std::function<Result()>& read, Result fallback)
{
    if (!QCoreApplication::instance())
        return fallback;
    if (OnMainThread())
        return read();
    Result result = fallback;
    CMainThreadCall::RunAndWait([&] {
        if (QCoreApplication::instance())
            result = read();
    });
    return result;
}

// Writes run on the main thread too; from another thread they are queued there.
void WriteOnMainThread(std::function<void()> write)
{
    if (OnMainThread()) {
        write();
        return;
    }
    if (CMainThreadCall::Post(write))
        return;
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, std::move(write), Qt::QueuedConnection);
}

const QMimeData* CurrentMimeData()
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
}

QByteArray ToQt(const rdplatform::IPasteboard::Bytes& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

rdplatform::IPasteboard::Bytes FromQt(const QByteArray& bytes)
{
    return rdplatform::IPasteboard::Bytes(bytes.begin(), bytes.end());
}

// Formats are MIME types or named in reverse-DNS form (as this program marks a partner's content
// that it offers); the X protocol's own targets (TARGETS, TIMESTAMP, MULTIPLE, SAVE_TARGETS) hold
// neither a '/' nor a '.'.
bool IsFormatName(const std::string& type)
{
    return type.find_first_of("/.") != std::string::npos;
}

// The formats on offer: the X protocol's own targets and Qt's own forms are no formats of the
// owner's.
std::vector<std::string> OfferedTypes(const QMimeData* mime)
{
    std::vector<std::string> types;
    if (!mime)
        return types;
    for (const QString& format : mime->formats()) {
        std::string type = format.toStdString();
        if (!IsFormatName(type) || type.rfind(kQtPrivatePrefix, 0) == 0)
            continue;
        if (type == kQtPlainText)
            type = rdplatform::IPasteboard::kPlainTextType;
        if (std::find(types.begin(), types.end(), type) == types.end())
            types.push_back(std::move(type));
    }
    return types;
}

// The name under which Qt gives the type's data; empty when it is not on offer.
QString QtFormatFor(const QMimeData* mime, const std::string& type)
{
    if (!mime)
        return {};
    const QStringList formats = mime->formats();
    const QString name = QString::fromStdString(type);
    if (formats.contains(name))
        return name;
    if (type == rdplatform::IPasteboard::kPlainTextType && formats.contains(QLatin1String(kQtPlainText)))
        return QLatin1String(kQtPlainText);
    return {};
}

std::optional<rdplatform::IPasteboard::Bytes> DataOf(const QMimeData* mime, const std::string& type)
{
    const QString format = QtFormatFor(mime, type);
    if (format.isEmpty())
        return std::nullopt;
    const QByteArray bytes = mime->data(format);
    // X gives a refused conversion as no data: nothing to tell it from an empty answer.
    if (bytes.isEmpty())
        return std::nullopt;
    return FromQt(bytes);
}

// One item of this process on the clipboard: the stored formats, and the promised ones, which
// the provider produces when an application pastes them. The UTF-8 plain text is also offered
// under Qt's plain text name, which Qt offers to X applications as UTF8_STRING and STRING.
class ItemMimeData : public QMimeData {
public:
    explicit ItemMimeData(rdplatform::IPasteboard::Item item)
        : m_promised(std::move(item.promisedTypes)), m_provider(std::move(item.provider))
    {
        for (const auto& [type, bytes] : item.data) {
            setData(QString::fromStdString(type), ToQt(bytes));
            m_names.push_back(QString::fromStdString(type));
            m_stored.push_back(QString::fromStdString(type));
        }
        for (const std::string& type : m_promised)
            m_names.push_back(QString::fromStdString(type));
        const QString plain = QLatin1String(rdplatform::IPasteboard::kPlainTextType);
        if (m_names.contains(plain) && !m_names.contains(QLatin1String(kQtPlainText)))
            m_names.push_back(QLatin1String(kQtPlainText));
    }

    QStringList formats() const override { return m_names; }
    bool hasFormat(const QString& format) const override { return m_names.contains(format); }

protected:
    QVariant retrieveData(const QString& format, QMetaType type) const override
    {
        std::string name = format.toStdString();
        if (name == kQtPlainText && !m_stored.contains(format))
            name = rdplatform::IPasteboard::kPlainTextType;
        if (std::find(m_promised.begin(), m_promised.end(), name) == m_promised.end())
            return QMimeData::retrieveData(QString::fromStdString(name), type);
        if (!m_provider)
            return {};
        const std::optional<rdplatform::IPasteboard::Bytes> bytes = m_provider(name);
        if (!bytes)
            return {};
        return ToQt(*bytes);
    }

private:
    const std::vector<std::string> m_promised;
    const rdplatform::IPasteboard::Provider m_provider;
    QStringList m_names;
    QStringList m_stored;
};

} // namespace

struct QtPasteboard::State {
    // Starts above 0: a watcher that starts from 0 sees what it finds as a change.
    std::atomic<int64_t> changeCount{1};
    // Receives the clipboard's change signal on the main thread; a child of the clipboard.
    QPointer<QObject> context;
};

QtPasteboard::QtPasteboard() : m_state(std::make_shared<State>())
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    m_state->context = new QObject(clipboard);
    const std::weak_ptr<State> weak = m_state;
    QObject::connect(clipboard, &QClipboard::dataChanged, m_state->context, [weak] {
        if (const std::shared_ptr<State> state = weak.lock())
            state->changeCount.fetch_add(1);
    });
}

QtPasteboard::~QtPasteboard()
{
    if (!m_state->context)
        return;
    if (OnMainThread())
        delete m_state->context.data();
    else
        m_state->context->deleteLater();
}

std::vector<std::string> QtPasteboard::Types() const
{
    return ReadOnMainThread<std::vector<std::string>>([] { return OfferedTypes(CurrentMimeData()); }, {});
}

bool QtPasteboard::HasType(const std::string& type) const
{
    const std::vector<std::string> types = Types();
    return std::find(types.begin(), types.end(), type) != types.end();
}

std::optional<rdplatform::IPasteboard::Bytes> QtPasteboard::Data(const std::string& type) const
{
    return ReadOnMainThread<std::optional<Bytes>>([&type] { return DataOf(CurrentMimeData(), type); },
                                                  std::nullopt);
}

std::optional<std::string> QtPasteboard::Text() const
{
    return ReadOnMainThread<std::optional<std::string>>(
        []() -> std::optional<std::string> {
            const std::optional<Bytes> bytes = DataOf(CurrentMimeData(), kPlainTextType);
            if (!bytes)
                return std::nullopt;
            return std::string(bytes->begin(), bytes->end());
        },
        std::nullopt);
}

std::optional<rdplatform::IPasteboard::Bytes> QtPasteboard::ImageAsPng(const std::string& type) const
{
    return ReadOnMainThread<std::optional<Bytes>>(
        [&type]() -> std::optional<Bytes> {
            std::optional<Bytes> bytes = DataOf(CurrentMimeData(), type);
            if (!bytes)
                return std::nullopt;
            // PNG as it is; any other picture is decoded and written as PNG.
            if (type == kPngType && !QImage::fromData(ToQt(*bytes), "PNG").isNull())
                return bytes;
            const QImage image = QImage::fromData(ToQt(*bytes));
            if (image.isNull())
                return std::nullopt;
            QByteArray png;
            QBuffer buffer(&png);
            if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
                return std::nullopt;
            return FromQt(png);
        },
        std::nullopt);
}

int64_t QtPasteboard::ChangeCount() const
{
    return m_state->changeCount.load();
}

void QtPasteboard::WriteText(const std::string& text)
{
    // Qt's own text is no UTF-8 plain text to X applications that ask for that format: the text
    // goes as an item of the format, which Qt offers under its plain text name too.
    Item item;
    item.data.emplace_back(kPlainTextType, Bytes(text.begin(), text.end()));
    WriteItem(std::move(item));
}

void QtPasteboard::WriteItem(Item item)
{
    // The item travels as a shared pointer: a queued std::function must be copyable.
    auto shared = std::make_shared<Item>(std::move(item));
    WriteOnMainThread([shared] {
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setMimeData(new ItemMimeData(std::move(*shared)), QClipboard::Clipboard);
    });
}

void QtPasteboard::Clear()
{
    WriteOnMainThread([] {
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->clear(QClipboard::Clipboard);
    });
}

QtPasteboardRegistration::QtPasteboardRegistration()
{
    rdplatform::IPasteboard::SetGeneral(std::make_shared<QtPasteboard>());
}

QtPasteboardRegistration::~QtPasteboardRegistration()
{
    rdplatform::IPasteboard::SetGeneral(nullptr);
}

} // namespace rdgui
