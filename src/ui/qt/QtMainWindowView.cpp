#include "ui/qt/QtMainWindowView.h"

#include "ui/qt/QtClientDisplaySizes.h"
#include "ui/qt/QtStringConversion.h"

#include <QApplication>
#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace rdgui {

namespace {

constexpr int kFontPixels = 14;

// The window itself: Return or Enter anywhere in it presses Connect once, whichever child has
// the focus (the fields pass the key on).
class MainWindowWidget : public QWidget {
public:
    std::function<void()> returnPressed;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && returnPressed) {
            returnPressed();
            event->accept();
            return;
        }
        QWidget::keyPressEvent(event);
    }
};

QFont FixedFont(bool bold = false)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(kFontPixels);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::NoSubpixelAntialias);
    return font;
}

QPalette FixedPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0xF2, 0xF2, 0xF2));
    palette.setColor(QPalette::WindowText, QColor(0x20, 0x20, 0x20));
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, QColor(0x20, 0x20, 0x20));
    palette.setColor(QPalette::Button, QColor(0xE0, 0xE0, 0xE0));
    palette.setColor(QPalette::ButtonText, QColor(0x20, 0x20, 0x20));
    palette.setColor(QPalette::Highlight, QColor(0x30, 0x60, 0xA0));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    return palette;
}

} // namespace

struct QtMainWindowView::Widgets {
    std::unique_ptr<MainWindowWidget> window;
    QWidget* header = nullptr;
    QLabel* logo = nullptr;
    QLabel* title = nullptr;
    QLabel* explanation = nullptr;
    QLabel* id = nullptr;
    QLabel* password = nullptr;
    QLabel* status = nullptr;
    QLineEdit* partnerField = nullptr;
    QLineEdit* passwordField = nullptr;
    QPushButton* connect = nullptr;
    ConnectHandler handler;
};

QtMainWindowView::QtMainWindowView(bool withPartnerFields) : m_widgets(std::make_unique<Widgets>())
{
    Widgets& w = *m_widgets;
    w.window = std::make_unique<MainWindowWidget>();
    QWidget* window = w.window.get();
    window->setWindowTitle(QString::fromLatin1(kTitle));
    window->setObjectName(QStringLiteral("MainWindow"));
    window->setAutoFillBackground(true);
    window->setPalette(FixedPalette());
    window->setFont(FixedFont());
    window->setFixedSize(kWidth, withPartnerFields ? kHeightFull : kHeightQuickSupport);

    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(16, 12, 16, 12);
    // Hidden until a customised edition fills it.
    w.header = new QWidget;
    w.header->setObjectName(QStringLiteral("CustomHeader"));
    w.header->setFixedHeight(kCustomHeaderHeight);
    auto* header = new QHBoxLayout(w.header);
    header->setContentsMargins(0, 0, 0, 8);
    w.logo = new QLabel;
    w.logo->setObjectName(QStringLiteral("LogoImage"));
    w.logo->setFixedSize(kLogoPixels, kLogoPixels);
    header->addWidget(w.logo, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    w.title = new QLabel;
    w.title->setObjectName(QStringLiteral("TitleText"));
    w.title->setTextFormat(Qt::PlainText);
    w.title->setFont(FixedFont(true));
    w.explanation = new QLabel;
    w.explanation->setObjectName(QStringLiteral("ExplanationText"));
    w.explanation->setTextFormat(Qt::PlainText);
    w.explanation->setWordWrap(true);
    texts->addWidget(w.title);
    texts->addWidget(w.explanation);
    texts->addStretch(1);
    header->addLayout(texts, 1);
    w.header->hide();
    layout->addWidget(w.header);
    auto* own = new QFormLayout;
    w.id = new QLabel(QStringLiteral("-"));
    w.id->setObjectName(QStringLiteral("IdLabel"));
    w.id->setFont(FixedFont(true));
    w.password = new QLabel(QStringLiteral("-"));
    w.password->setObjectName(QStringLiteral("PasswordLabel"));
    w.password->setFont(FixedFont(true));
    own->addRow(QStringLiteral("Your ID"), w.id);
    own->addRow(QStringLiteral("Password"), w.password);
    layout->addLayout(own);

    if (withPartnerFields) {
        auto* partner = new QFormLayout;
        w.partnerField = new QLineEdit;
        w.partnerField->setObjectName(QStringLiteral("PartnerIdField"));
        w.passwordField = new QLineEdit;
        w.passwordField->setObjectName(QStringLiteral("PartnerPasswordField"));
        w.passwordField->setEchoMode(QLineEdit::Password);
        partner->addRow(QStringLiteral("Partner ID"), w.partnerField);
        partner->addRow(QStringLiteral("Password"), w.passwordField);
        layout->addLayout(partner);
        w.connect = new QPushButton(QStringLiteral("Connect"));
        w.connect->setObjectName(QStringLiteral("ConnectButton"));
        layout->addWidget(w.connect, 0, Qt::AlignRight);
        QWidget::setTabOrder(w.partnerField, w.passwordField);
        QWidget::setTabOrder(w.passwordField, w.connect);
        QObject::connect(w.connect, &QPushButton::clicked, window, [this] { PressConnect(); });
        w.window->returnPressed = [this] { PressConnect(); };
    }
    layout->addStretch(1);
    w.status = new QLabel;
    // Status lines carry typed IDs and the partner's and master's words: never read as markup.
    w.status->setTextFormat(Qt::PlainText);
    w.status->setObjectName(QStringLiteral("StatusLine"));
    w.status->setWordWrap(true);
    layout->addWidget(w.status);
}

QtMainWindowView::~QtMainWindowView() = default;

QWidget* QtMainWindowView::Widget() const { return m_widgets->window.get(); }

void QtMainWindowView::PressConnect()
{
    Widgets& w = *m_widgets;
    if (!w.partnerField || !w.handler)
        return;
    // A copy: the handler may replace itself.
    const ConnectHandler handler = w.handler;
    handler(wstringFrom(w.partnerField->text()), wstringFrom(w.passwordField->text()));
}

void QtMainWindowView::SetCustomAppearance(const QString& title, const QString& explanation, const QIcon& logo)
{
    Widgets& w = *m_widgets;
    // Configuration texts are the maker's, never markup.
    w.title->setText(title);
    w.explanation->setText(explanation);
    w.logo->setPixmap(logo.pixmap(kLogoPixels, kLogoPixels));
    if (w.header->isHidden()) {
        w.header->show();
        w.window->setFixedSize(kWidth, w.window->height() + kCustomHeaderHeight);
    }
}

void QtMainWindowView::SetIdText(const std::wstring& text) { m_widgets->id->setText(stringWithWString(text)); }

void QtMainWindowView::SetPasswordText(const std::wstring& text)
{
    m_widgets->password->setText(stringWithWString(text));
}

void QtMainWindowView::SetStatusText(const std::wstring& text)
{
    m_widgets->status->setText(stringWithWString(text));
}

void QtMainWindowView::SetConnectHandler(ConnectHandler handler) { m_widgets->handler = std::move(handler); }

void QtMainWindowView::Show()
{
    QWidget* window = Widget();
    window->show();
    if (m_widgets->partnerField)
        m_widgets->partnerField->setFocus(Qt::OtherFocusReason);
}

void QtMainWindowView::BringToFront()
{
    QWidget* window = Widget();
    window->show();
    window->raise();
    window->activateWindow();
}

void QtMainWindowView::Miniaturize() { Widget()->showMinimized(); }

void QtMainWindowView::Deminiaturize() { Widget()->showNormal(); }

bool QtMainWindowView::IsVisible() const { return Widget()->isVisible(); }

int32_t QtMainWindowView::WindowNumber() const { return int32_t(Widget()->winId()); }

void QtMainWindowView::Register(std::function<void(QtMainWindowView&)> customise)
{
    IMainWindowView::RegisterFactory([customise](bool withPartnerFields) -> std::shared_ptr<IMainWindowView> {
        if (!QApplication::instance())
            return nullptr;
        auto view = std::make_shared<QtMainWindowView>(withPartnerFields);
        if (customise)
            customise(*view);
        // The client sessions' Info names the size of the screen this window is on.
        if (const auto sizes = QtClientDisplaySizes::Registered())
            sizes->SetMainWindow(view->Widget());
        return view;
    });
}

} // namespace rdgui
