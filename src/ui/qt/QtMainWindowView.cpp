/*
 * Builds the main window once in the constructor and hands the user's actions on through handlers
 * the owner sets. The Connect button and Return both go through PressConnect, and the quit
 * shortcut calls its own handler. Only one proxy question is open at a time; however its dialog
 * ends, the ended handler turns that into a single answer. The customised header is added later,
 * by SetCustomAppearance, without rebuilding the form. Register supplies the factory that puts
 * these steps together for the program.
 */
#include "ui/qt/QtMainWindowView.h"

#include "ui/qt/CustomModuleProperties.h"
#include "ui/qt/ProxyAuthentificationController.h"
#include "ui/qt/QtClientDisplaySizes.h"
#include "ui/qt/QtMainWindowViewAppearance.h"
#include "ui/qt/QtStringConversion.h"

#include <QAction>
#include <QKeySequence>
#include <QApplication>
#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace rdgui {

namespace {

// Given in pixels, not points, so the display's DPI setting doesn't change the size of the text.
constexpr int kFontPixels = 14;

// The window itself: Return or Enter anywhere in it presses Connect once, whichever child has
// the focus (the fields pass the key on).
class MainWindowWidget : public QWidget {
public:
    // Left empty in a window without partner fields; Return then goes on to QWidget like any other
    // key.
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

// Hinting and subpixel smoothing depend on the display, so both are turned off to keep the glyphs
// alike everywhere.
QFont FixedFont(bool bold = false)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(kFontPixels);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::NoSubpixelAntialias);
    return font;
}

// Names the colours outright, so a dark or tinted desktop theme doesn't show through. Child
// widgets take them over from the window.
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

// The customised header's box: filled and framed in the configuration's header colours.
class MainWindowHeaderBox : public QWidget {
public:
    QColor fill;
    QColor border;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(border);
        painter.setBrush(fill);
        // A one-pixel outline is drawn one pixel past the rectangle's width and height. In a box
        // 328 wide the last column is 327; without the -1 the right edge would fall on column 328
        // and be cut off, and the bottom edge likewise.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

// Set on a proxy dialog once it has answered.
constexpr const char* kProxyDialogEnded = "rdProxyDialogEnded";

} // namespace

// The window owns the widgets below it through Qt's parent links, so the plain pointers are valid
// as long as the window is and must not be deleted here. The header, logo, title and explanation
// are null until SetCustomAppearance is first called; the partner fields and the button stay null
// in a window made without them, so code using these must test first.
struct QtMainWindowView::Widgets {
    std::unique_ptr<MainWindowWidget> window;
    QVBoxLayout* layout = nullptr;
    MainWindowHeaderBox* header = nullptr;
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
    QuitHandler quit;
    // The one proxy dialog that may be open.
    QPointer<ProxyAuthentificationController> proxyDialog;
};

// The order of the calls is the order on screen: own ID and password, partner form, stretch,
// status line. SetCustomAppearance relies on it when it inserts its header at position 0.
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
    w.layout = layout;
    layout->setContentsMargins(16, 12, 16, 12);
    // Made without a parent; addLayout below gives the form and its labels to the window.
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
        // The window is the connection's context, so the call with this ends when the window is
        // destroyed, and the view owns the window.
        QObject::connect(w.connect, &QPushButton::clicked, window, [this] { PressConnect(); });
        w.window->returnPressed = [this] { PressConnect(); };
    }
    // Takes up the spare height, which keeps the forms at the top and the status line at the
    // bottom.
    layout->addStretch(1);
    w.status = new QLabel;
    // Status lines carry typed IDs and the partner's and master's words: never read as markup.
    w.status->setTextFormat(Qt::PlainText);
    w.status->setObjectName(QStringLiteral("StatusLine"));
    w.status->setWordWrap(true);
    layout->addWidget(w.status);

    // No menu bar: the window's picture stays the same. The action serves the shortcut alone.
    auto* quit = new QAction(QStringLiteral("Quit Rondelmark"), window);
    quit->setObjectName(QStringLiteral("QuitAction"));
    quit->setShortcut(QKeySequence::Quit);
    // The shortcut works only while this window is the active one; a shortcut for the whole
    // application would also fire from other windows.
    quit->setShortcutContext(Qt::WindowShortcut);
    window->addAction(quit);
    QObject::connect(quit, &QAction::triggered, window, [this] {
        // A copy: the quit may replace the handler.
        if (const QuitHandler handler = m_widgets->quit)
            handler();
    });
}

QtMainWindowView::~QtMainWindowView() = default;

QWidget* QtMainWindowView::Widget() const { return m_widgets->window.get(); }

// Does nothing without partner fields or before a handler is set. The texts go on just as typed,
// empty ones included: nothing is trimmed or checked here.
void QtMainWindowView::PressConnect()
{
    Widgets& w = *m_widgets;
    if (!w.partnerField || !w.handler)
        return;
    // A copy: the handler may replace itself.
    const ConnectHandler handler = w.handler;
    handler(wstringFrom(w.partnerField->text()), wstringFrom(w.passwordField->text()));
}

// The first call builds the header and enlarges the window; every call, the first included, then
// sets the colours, texts and logo. Only the building is guarded, so calling again doesn't add a
// second header or grow the window twice.
void QtMainWindowView::SetCustomAppearance(const QtMainWindowViewAppearance& appearance)
{
    Widgets& w = *m_widgets;
    if (!w.header) {
        // Made on first use, so that the standard window stays as it is.
        w.header = new MainWindowHeaderBox;
        // With a layout spacing of 6, for example, the header is 66 high, and 66 + 6 is the 72 the
        // window grows by. A style may report a negative spacing, which counts as 0.
        w.header->setObjectName(QStringLiteral("CustomHeader"));
        // The header and the layout's spacing below it take exactly the window's growth, so the
        // form below keeps its own picture.
        w.header->setFixedHeight(kCustomHeaderHeight - std::max(0, w.layout->spacing()));
        auto* row = new QHBoxLayout(w.header);
        row->setContentsMargins(8, 6, 8, 6);
        row->setSpacing(10);
        w.logo = new QLabel;
        w.logo->setObjectName(QStringLiteral("LogoImage"));
        w.logo->setFixedSize(kLogoPixels, kLogoPixels);
        row->addWidget(w.logo, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setContentsMargins(0, 0, 0, 0);
        texts->setSpacing(2);
        // The configuration's texts are its maker's words, never markup.
        w.title = new QLabel;
        w.title->setObjectName(QStringLiteral("TitleText"));
        w.title->setTextFormat(Qt::PlainText);
        w.title->setFont(FixedFont(true));
        w.explanation = new QLabel;
        w.explanation->setObjectName(QStringLiteral("ExplanationText"));
        w.explanation->setTextFormat(Qt::PlainText);
        w.explanation->setWordWrap(true);
        w.explanation->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        texts->addWidget(w.title);
        texts->addWidget(w.explanation, 1);
        row->addLayout(texts, 1);
        w.layout->insertWidget(0, w.header);
        // Adds to the present height, so it fits both editions: 150 becomes 222 and 260 becomes
        // 332.
        w.window->setFixedSize(kWidth, w.window->height() + kCustomHeaderHeight);
    }
    w.header->fill = appearance.headerBoxBackgroundColor;
    w.header->border = appearance.headerBoxBorderColor;
    // Set on the header alone, so the configured text colour reaches the title and explanation but
    // not the ID, password and status lines below.
    QPalette texts = w.header->palette();
    texts.setColor(QPalette::WindowText, appearance.textColor);
    w.header->setPalette(texts);
    w.title->setText(appearance.title);
    w.explanation->setText(appearance.explanation);
    w.logo->setPixmap(appearance.logo.pixmap(kLogoPixels, kLogoPixels));
    // Starts from the window's present palette and replaces one role, so the fixed colours of
    // fields, buttons and text remain.
    QPalette background = w.window->palette();
    background.setColor(QPalette::Window, appearance.backgroundColor);
    w.window->setPalette(background);
    // The fill and border are plain fields Qt knows nothing about, so a change to them needs this
    // request to be painted.
    w.header->update();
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

// An empty handler switches Connect off again, since PressConnect tests for it.
void QtMainWindowView::SetConnectHandler(ConnectHandler handler) { m_widgets->handler = std::move(handler); }

void QtMainWindowView::SetQuitHandler(QuitHandler handler) { m_widgets->quit = std::move(handler); }

void QtMainWindowView::Show()
{
    QWidget* window = Widget();
    window->show();
    if (m_widgets->partnerField)
        m_widgets->partnerField->setFocus(Qt::OtherFocusReason);
}

// Showing comes first, as a hidden window can be neither raised nor activated. Raising changes
// only the stacking; activating asks for the keyboard focus too.
void QtMainWindowView::BringToFront()
{
    QWidget* window = Widget();
    window->show();
    window->raise();
    window->activateWindow();
}

void QtMainWindowView::Miniaturize() { Widget()->showMinimized(); }

// Besides restoring a minimised window, this also shows a hidden one.
void QtMainWindowView::Deminiaturize() { Widget()->showNormal(); }

// The answer may be empty; the dialog then still opens and ends, and the result is dropped.
void QtMainWindowView::ShowProxyAuthentication(const std::wstring& description, const std::wstring& user,
                                               const std::wstring& password, ProxyAnswer answer)
{
    // One at a time: an earlier question's dialog ends as a refusal before the next one shows.
    CloseProxyAuthentication();
    auto* controller = new ProxyAuthentificationController(
        stringWithWString(user), stringWithWString(password), stringWithWString(description),
        [answer = std::move(answer)](bool accepted, const QString& name, const QString& secret, bool save) {
            if (answer)
                answer(accepted, wstringFrom(name), wstringFrom(secret), save);
        },
        Widget());
    QObject::connect(controller, &DialogBaseWindowController::dialogEnded, controller, [controller](int code) {
        // Once: an ended dialog that is closed again answers nothing more.
        if (controller->property(kProxyDialogEnded).toBool())
            return;
        // Set before the callback runs: the answer may ask for the dialog to be closed or a new
        // one shown, and CloseProxyAuthentication must then see that this one is done and not
        // cancel it.
        controller->setProperty(kProxyDialogEnded, true);
        // Any end but OK, closing the window included, is no.
        if (const auto& callback = controller->proxyAuthentificationCallback())
            callback(code == DialogBaseWindowController::kResultOK, controller->username(), controller->password(),
                     controller->saveCredentials());
        // Not a plain delete, because the dialog's own signal is still being handled at this
        // point.
        controller->deleteLater();
    });
    // Stored before the sheet opens, so that a close request from then on finds the dialog.
    m_widgets->proxyDialog = controller;
    controller->beginSheet(Widget());
}

// Does nothing when no dialog is open, when it has already answered or when it has been deleted,
// as the QPointer is null by then.
void QtMainWindowView::CloseProxyAuthentication()
{
    ProxyAuthentificationController* open = m_widgets->proxyDialog;
    // Cleared before the cancel: the refusal may lead to a new question, and clearing afterwards
    // would lose track of the new dialog.
    m_widgets->proxyDialog = nullptr;
    if (open && !open->property(kProxyDialogEnded).toBool())
        open->closeDialogCancel();
}

bool QtMainWindowView::IsVisible() const { return Widget()->isVisible(); }

// Asking for the ID creates the native window if there is none yet. The value is cut to 32 bits.
int32_t QtMainWindowView::WindowNumber() const { return int32_t(Widget()->winId()); }

void QtMainWindowView::Register()
{
    IMainWindowView::RegisterFactory([](bool withPartnerFields) -> std::shared_ptr<IMainWindowView> {
        // Tested each time a window is asked for, not at registration, so Register may run before
        // the application object exists. Callers get null without one, as no widget can be made
        // then.
        if (!QApplication::instance())
            return nullptr;
        auto view = std::make_shared<QtMainWindowView>(withPartnerFields);
        if (CustomModuleProperties::hasCustomProperties())
            view->SetCustomAppearance(QtMainWindowViewAppearance::Of(CustomModuleProperties::sharedProperties()));
        // The client sessions' Info names the size of the screen this window is on.
        if (const auto sizes = QtClientDisplaySizes::Registered())
            sizes->SetMainWindow(view->Widget());
        return view;
    });
}

} // namespace rdgui
