/*
 * Builds the program's main window from Qt widgets: own ID and password, an optional partner form,
 * a status row, a header, quick-support fields and a chat area that slides in. Texts and states
 * come in through setters that write to the widgets; presses and edits go out through handlers
 * stored in the window's private struct. The window has a fixed size, so a part added later must
 * grow it as well. A null widget pointer marks a part that this window does not have. Register()
 * hands over the factory and the services through which controllers reach all this.
 */
#include "ui/qt/shell/QtMainWindowView.h"

#include "ui/shell/MainWindowControllerBase.h"
#include "ui/shell/MainWindowOVController.h"
#include "ui/qt/kit/Clipboard.h"
#include "gui/support/InstantSupportIdFormatter.h"
#include "ui/qt/kit/IDFieldFormatter.h"
#include "ui/qt/account/QtChatPanel.h"
#include "ui/qt/shell/CustomModuleProperties.h"
#include "ui/qt/preferences/ProxyAuthentificationController.h"
#include "ui/qt/remote/QtClientDisplaySizes.h"
#include "ui/qt/shell/QtMainWindowViewAppearance.h"
#include "ui/qt/kit/QtStringConversion.h"
#include "ui/qt/kit/ThemeIcons.h"
#include "ui/qt/kit/RDColor.h"
#include "ui/qt/kit/UserInfoInterface.h"

#include <QAbstractButton>
#include <QAction>
#include <QEnterEvent>
#include <QPainterPath>
#include <QKeySequence>
#include <QApplication>
#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QCloseEvent>
#include <QHideEvent>
#include <QShowEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QVariantAnimation>
#include <QPlainTextEdit>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <iterator>
#include <optional>

namespace rdgui {

namespace {

// In pixels, not points, so the text keeps its size whatever resolution the screen reports.
constexpr int kFontPixels = 14;

// The window itself: Return or Enter anywhere in it presses Connect once, whichever child has
// the focus (the fields pass the key on).
class MainWindowWidget : public QWidget {
public:
    // The view fills these from outside, and an empty one is skipped. returnPressed is set only in
    // the window with partner fields; without it Return takes Qt's normal path.
    std::function<void()> returnPressed;
    std::function<void()> closed;
    std::function<void(bool visible)> visibilityChanged;

    // A minimised window is not on screen, though Qt still counts it as visible.
    bool OnScreen() const { return isVisible() && !isMinimized(); }

protected:
    void showEvent(QShowEvent* event) override
    {
        QWidget::showEvent(event);
        ReportVisibility();
    }
    void hideEvent(QHideEvent* event) override
    {
        QWidget::hideEvent(event);
        ReportVisibility();
    }
    // Minimising and restoring change OnScreen() through the window state, so they are reported
    // from here as well as from the show and hide events. Nothing remembers the last value sent,
    // so a handler must accept hearing the same one twice.
    void changeEvent(QEvent* event) override
    {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::WindowStateChange)
            ReportVisibility();
    }
    // The base class decides on the event first, then the handler runs. Qt hides the window only
    // after this returns, so the handler still finds it visible.
    void closeEvent(QCloseEvent* event) override
    {
        QWidget::closeEvent(event);
        // A copy: the close may end the application and its handlers.
        if (const auto handler = closed)
            handler();
    }

    // Key presses arrive here only when the focused child has not accepted them. Taking Return
    // without calling the base class, and accepting it, ends its way here, so one press makes one
    // connection attempt.
    void keyPressEvent(QKeyEvent* event) override
    {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && returnPressed) {
            returnPressed();
            event->accept();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    // The state is worked out at the moment of the report, after the base class has handled the
    // event. The handler is called through a copy, so it may replace itself while it runs.
    void ReportVisibility()
    {
        if (const auto handler = visibilityChanged)
            handler(OnScreen());
    }
};

// Fixed in its look, not in its pitch: DejaVu Sans is proportional. The family, pixel size,
// hinting and antialiasing are all named here so that the desktop's font settings don't alter text
// widths, which the fixed window size depends on.
QFont FixedFont(bool bold = false)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(kFontPixels);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::NoSubpixelAntialias);
    return font;
}

// Names the colours outright instead of taking the desktop theme's, so a dark theme doesn't turn
// the text light on the light background. Roles not set here keep the default palette's values.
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
        // A one-pixel outline drawn around a rectangle lands one pixel beyond its right and bottom
        // edges. For a box 100 wide the outline would fall on columns 0 and 100 while the last
        // visible one is 99, hence the size reduced by one.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

// A header button: its image, mouse-over image and pushed (alternate) image, each state with its
// border and background colours (an invalid colour draws nothing).
class MouseoverButton : public QAbstractButton {
public:
    // Members left alone are null pixmaps and invalid colours, which paintEvent takes as absent. A
    // look with images only, such as the refresh button's, therefore draws no box at all.
    struct Look {
        QPixmap image, mouseoverImage, alternateImage;
        QColor border, background, mouseoverBorder, mouseoverBackground, pushBorder, pushBackground;
    };
    Look look;

    bool MouseOver() const { return m_over; }
    QSize sizeHint() const override
    {
        return {QtMainWindowView::kHeaderButtonPixels, QtMainWindowView::kHeaderButtonPixels};
    }

protected:
    // The picture depends on m_over, so the change has to ask for a repaint itself. The pressed
    // state needs no such code, because QAbstractButton repaints when it changes.
    void enterEvent(QEnterEvent* event) override
    {
        m_over = true;
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override
    {
        m_over = false;
        update();
        QAbstractButton::leaveEvent(event);
    }
    void paintEvent(QPaintEvent*) override
    {
        const bool pushed = isDown();
        // Pushed wins over mouse-over, and mouse-over over the plain state. Colours have no
        // fallback: an invalid push colour draws nothing, even if the plain one is valid.
        const QColor& background = pushed ? look.pushBackground : m_over ? look.mouseoverBackground : look.background;
        const QColor& border = pushed ? look.pushBorder : m_over ? look.mouseoverBorder : look.border;
        // Unlike the colours, a missing image falls back to the next state's. The preferences
        // button has no alternate image, so when pushed under the mouse it shows its mouse-over
        // image inside the push border.
        const QPixmap& chosen = pushed && !look.alternateImage.isNull()  ? look.alternateImage
                                : m_over && !look.mouseoverImage.isNull() ? look.mouseoverImage
                                                                          : look.image;
        QPainter painter(this);
        if (background.isValid())
            painter.fillRect(rect(), background);
        if (border.isValid()) {
            painter.setPen(border);
            painter.drawRect(rect().adjusted(0, 0, -1, -1));
        }
        // Centred without scaling; an image larger than the button gets a negative offset and is
        // cut evenly at the edges.
        if (!chosen.isNull())
            painter.drawPixmap((width() - chosen.width()) / 2, (height() - chosen.height()) / 2, chosen);
    }

private:
    bool m_over = false;
};

// The header's link: its text underlined, in its hyperlink colour.
class HyperLinkButton : public QAbstractButton {
public:
    // Stays invalid until ApplyHeader sets it. It is a plain field, so whoever changes it must
    // call update() too.
    QColor color;

    QSize sizeHint() const override { return fontMetrics().size(Qt::TextSingleLine, text()) + QSize(2, 2); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QFont underlined = font();
        underlined.setUnderline(true);
        painter.setFont(underlined);
        painter.setPen(color);
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

// qGray weighs the channels as (11 r + 16 g + 5 b) / 32, so pure blue, 255 in b alone, gives 1275
// / 32 = 39. It leaves the transparency out, which is why alpha is carried over separately. A
// colour that is already grey comes back unchanged.
QColor GrayScaleColor(const QColor& color)
{
    const int gray = qGray(color.rgb());
    return QColor(gray, gray, gray, color.alpha());
}

// The online indicator: filled with its colour, or left to the window's background without one.
class StatusIndicator : public QWidget {
public:
    // Empty means that nothing is painted and the window's background shows through; that differs
    // from a transparent colour only in that no painter is started.
    std::optional<QColor> color;

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!color)
            return;
        QPainter painter(this);
        painter.fillRect(rect(), *color);
    }
};

// The password context menu's items, in the order the controller numbers them.
constexpr const char* kPasswordMenuItems[] = {"Create new random password", "Deactivate random password",
                                              "Copy random password to clipboard", "Set personal password..."};

// Set on a proxy dialog once it has answered.
constexpr const char* kProxyDialogEnded = "rdProxyDialogEnded";

} // namespace

// The raw pointers own nothing: Qt's parent relation does, and the widgets go with the window. The
// window is declared first and so is destroyed last, after the handlers in this struct. Pointers
// to optional parts stay null until the part is made, and the methods use that as their test for
// whether it exists.
struct QtMainWindowView::Widgets {
    std::unique_ptr<MainWindowWidget> window;
    QVBoxLayout* layout = nullptr;
    MainWindowHeaderBox* header = nullptr;
    QLabel* logo = nullptr;
    QLabel* title = nullptr;
    QLabel* explanation = nullptr;
    HyperLinkButton* link = nullptr;
    MouseoverButton* refresh = nullptr;
    MouseoverButton* preferences = nullptr;
    HeaderButtonHandler headerButton;
    QLabel* id = nullptr;
    QLabel* password = nullptr;
    QLabel* status = nullptr;
    StatusIndicator* indicator = nullptr;
    QLabel* statusImage = nullptr;
    QPushButton* update = nullptr;
    QLabel* beta = nullptr;
    QMenu* passwordMenu = nullptr;
    UpdateHandler updateHandler;
    PasswordActionHandler passwordAction;
    // The quick-support content and the chat area, made on first use.
    QFormLayout* own = nullptr;
    // The session code's row, made with the first code.
    QLabel* code = nullptr;
    // Also the mark that the quick-support choice has been made: once this is set, ShowContentView
    // does nothing more.
    QWidget* content = nullptr;
    QLineEdit* nameField = nullptr;
    QPlainTextEdit* descriptionField = nullptr;
    QtChatPanel* chat = nullptr;
    // Set once, when the chat is first shown, and never reset. chatShown, on the other hand, is
    // the state being aimed at and changes as soon as a slide starts, not when it ends.
    bool chatInLayout = false;
    bool chatShown = false;
    // The slide deletes itself when it stops, so this guarded pointer turns null and a non-null
    // value means a slide is still there.
    QPointer<QVariantAnimation> chatSlide;
    NameEditedHandler nameEdited;
    UpdateInfoHandler updateInfo;
    QLineEdit* partnerField = nullptr;
    QLineEdit* passwordField = nullptr;
    QPushButton* connect = nullptr;
    ConnectHandler handler;
    QuitHandler quit;
    // The one proxy dialog that may be open.
    QPointer<ProxyAuthentificationController> proxyDialog;
};

// withPartnerFields selects the full window or the quick-support one. The choice isn't stored:
// later methods read it from whether partnerField is null, so the field must be created before
// MakeHeader runs.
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
    // The layout can't resize a window of fixed size. Each method that adds a row or an area later
    // therefore calls setFixedSize again with the extra height.
    window->setFixedSize(kWidth, withPartnerFields ? kHeightFull : kHeightQuickSupport);

    auto* layout = new QVBoxLayout(window);
    w.layout = layout;
    layout->setContentsMargins(16, 12, 16, 12);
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
    w.own = own;

    if (withPartnerFields) {
        auto* partner = new QFormLayout;
        w.partnerField = new QLineEdit;
        w.partnerField->setObjectName(QStringLiteral("PartnerIdField"));
        // Typed digits show grouped as every ID does, a support session's code as "s12-345-678"; a
        // LAN user's address or name stays as typed.
        auto* formatter =
            new IDFieldFormatter(w.partnerField, std::make_unique<RDIDFormatter>(), IDFieldFormatter::OtherText::Kept);
        formatter->SetPrefixedFormatter(std::make_unique<InstantSupportIdFormatter>());
        w.passwordField = new QLineEdit;
        w.passwordField->setObjectName(QStringLiteral("PartnerPasswordField"));
        w.passwordField->setEchoMode(QLineEdit::Password);
        partner->addRow(QStringLiteral("Partner ID"), w.partnerField);
        partner->addRow(QStringLiteral("Password"), w.passwordField);
        layout->addLayout(partner);
        w.connect = new QPushButton(QStringLiteral("Connect"));
        w.connect->setIcon(ThemeIcon("network-connect"));
        w.connect->setToolTip(QStringLiteral("Connect to the partner's computer"));
        w.connect->setObjectName(QStringLiteral("ConnectButton"));
        layout->addWidget(w.connect, 0, Qt::AlignRight);
        // Qt orders tab stops only between widgets of the same window. These get the window as
        // their parent when their layout or the button is added to the main one, so the order is
        // set after that. The calls form a chain: ID to password, password to Connect.
        QWidget::setTabOrder(w.partnerField, w.passwordField);
        QWidget::setTabOrder(w.passwordField, w.connect);
        QObject::connect(w.connect, &QPushButton::clicked, window, [this] { PressConnect(); });
        w.window->returnPressed = [this] { PressConnect(); };
    }
    // Takes up the spare height, which keeps the form at the top and the status row at the bottom.
    layout->addStretch(1);
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    w.indicator = new StatusIndicator;
    w.indicator->setObjectName(QStringLiteral("StatusIndicator"));
    w.indicator->setFixedSize(kIndicatorWidth, kStatusImagePixels);
    // Aligned to the top, as are the status image and the Update button, so they stay beside the
    // first line when a long status wraps.
    statusRow->addWidget(w.indicator, 0, Qt::AlignTop);
    w.statusImage = new QLabel;
    w.statusImage->setObjectName(QStringLiteral("StatusImage"));
    w.statusImage->setFixedSize(kStatusImagePixels, kStatusImagePixels);
    statusRow->addWidget(w.statusImage, 0, Qt::AlignTop);
    w.status = new QLabel;
    // Status lines carry typed IDs and the partner's and master's words: never read as markup.
    w.status->setTextFormat(Qt::PlainText);
    w.status->setObjectName(QStringLiteral("StatusLine"));
    w.status->setWordWrap(true);
    statusRow->addWidget(w.status, 1);
    w.update = new QPushButton(QStringLiteral("Update"));
    w.update->setObjectName(QStringLiteral("UpdateButton"));
    w.update->setIcon(ThemeIcon("system-software-update"));
    w.update->setToolTip(QStringLiteral("Install the new version"));
    // A press leaves the keyboard focus where it was, so typing in a field isn't interrupted.
    w.update->setFocusPolicy(Qt::NoFocus);
    w.update->hide();
    // The window is the connection's context, here and in the connections below: when it is
    // destroyed they end, and a lambda that holds this is not called through them afterwards.
    QObject::connect(w.update, &QPushButton::clicked, window, [this] {
        // A copy: the press may replace the handler.
        if (const UpdateHandler handler = m_widgets->updateHandler)
            handler();
    });
    statusRow->addWidget(w.update, 0, Qt::AlignTop);
    layout->addLayout(statusRow);

    // Outside the layout, so that showing it moves nothing.
    w.beta = new QLabel(QStringLiteral("BETA"), window);
    w.beta->setObjectName(QStringLiteral("BetaLogo"));
    w.beta->setFont(FixedFont(true));
    // No layout sizes this label, so it has to take its text's size before its width is used to
    // place it. It ends 8 pixels from the right edge, and since the width of the window never
    // changes, one move is enough.
    w.beta->adjustSize();
    w.beta->move(kWidth - w.beta->width() - 8, 4);
    w.beta->hide();

    // Only the own password has this menu; its items go to the controller by number.
    w.passwordMenu = new QMenu(window);
    w.passwordMenu->setObjectName(QStringLiteral("PasswordContextMenu"));
    // Each action captures its own index by value, and that index is what the handler receives:
    // choosing "Copy random password to clipboard" calls it with 2. Inserting or reordering
    // entries in the array changes these numbers and must be matched in the controller.
    for (int item = 0; item < int(std::size(kPasswordMenuItems)); ++item)
        QObject::connect(w.passwordMenu->addAction(QString::fromLatin1(kPasswordMenuItems[item])), &QAction::triggered,
                         window, [this, item] {
                             if (const PasswordActionHandler handler = m_widgets->passwordAction)
                                 handler(item);
                         });
    w.password->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position arrives in the label's own coordinates while the menu wants screen ones.
    // popup() returns at once, and the choice arrives later through the action's signal.
    QObject::connect(w.password, &QWidget::customContextMenuRequested, window, [this](const QPoint& at) {
        m_widgets->passwordMenu->popup(m_widgets->password->mapToGlobal(at));
    });

    // No menu bar: the window's picture stays the same. The action serves the shortcut alone.
    auto* quit = new QAction(QStringLiteral("Quit Rondelmark"), window);
    quit->setObjectName(QStringLiteral("QuitAction"));
    quit->setShortcut(QKeySequence::Quit);
    quit->setShortcutContext(Qt::WindowShortcut);
    // A shortcut works only while its action belongs to a widget. Being the window's child is not
    // enough, so without this call the key would do nothing.
    window->addAction(quit);
    QObject::connect(quit, &QAction::triggered, window, [this] {
        // A copy: the quit may replace the handler.
        if (const QuitHandler handler = m_widgets->quit)
            handler();
    });

    // The quick-support window has its header from the start, within its initial height, so
    // nothing grows. Made this late it still ends up on top, as MakeHeader inserts it at index 0.
    if (!withPartnerFields) {
        MakeHeader(false);
        ApplyHeader(QtMainWindowViewAppearance::Standard(), false);
    }

    // The chat windows print into the chat area from the start; it joins the layout, and so the
    // window's picture, only when a chat is first shown.
    w.chat = new QtChatPanel(window);
    w.chat->setFixedHeight(kChatHeight);
    w.chat->hide();
    // Asking for the window number makes Qt create the native window now, if it has none yet. The
    // number is signed with 32 bits and is widened through int64_t, so a negative one keeps its
    // sign: -2 becomes 0xFFFFFFFFFFFFFFFE. Code that looks the view up must widen it in the same
    // way.
    w.chat->RegisterAsMainWindowChatView(uint64_t(int64_t(WindowNumber())));
}

QtMainWindowView::~QtMainWindowView()
{
    // A field that loses the focus as the window goes reports to nobody.
    if (QLineEdit* name = m_widgets->nameField)
        QObject::disconnect(name, nullptr, m_widgets->window.get(), nullptr);
}

QWidget* QtMainWindowView::Widget() const { return m_widgets->window.get(); }

// Shared by the Connect button and the Return key. The texts go out exactly as the fields show
// them, grouping included, and empty ones are passed on too, so parsing and checking are left to
// the handler.
void QtMainWindowView::PressConnect()
{
    Widgets& w = *m_widgets;
    if (!w.partnerField || !w.handler)
        return;
    // A copy: the handler may replace itself.
    const ConnectHandler handler = w.handler;
    handler(wstringFrom(w.partnerField->text()), wstringFrom(w.passwordField->text()));
}

// Selecting the whole text lets the next typed character replace the old password. Without partner
// fields it does nothing.
void QtMainWindowView::SelectPartnerPassword()
{
    QLineEdit* field = m_widgets->passwordField;
    if (!field)
        return;
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
}

// Puts the header above everything already in the layout. growWindow is for a window whose height
// has no room for it yet. The box plus the spacing below it makes exactly kHeaderHeight: with a
// spacing of 6 the box is 6 pixels lower, and the form moves down by the same amount the window
// grows. A style may report a negative spacing, which counts as 0. Call it once per window, since
// it creates new widgets each time.
void QtMainWindowView::MakeHeader(bool growWindow)
{
    Widgets& w = *m_widgets;
    w.header = new MainWindowHeaderBox;
    w.header->setObjectName(QStringLiteral("HeaderBox"));
    // The header and the layout's spacing below it take exactly its height, so the form below
    // keeps its own picture.
    w.header->setFixedHeight(kHeaderHeight - std::max(0, w.layout->spacing()));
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

    // Only the quick-support window's header has the buttons.
    if (!w.partnerField) {
        auto* buttons = new QHBoxLayout;
        buttons->setContentsMargins(0, 0, 0, 0);
        buttons->setSpacing(4);
        w.link = new HyperLinkButton;
        w.link->setObjectName(QStringLiteral("LinkButton"));
        w.link->setText(QStringLiteral("rondelmark.net"));
        w.link->setCursor(Qt::PointingHandCursor);
        w.refresh = new MouseoverButton;
        w.refresh->setObjectName(QStringLiteral("RefreshButton"));
        w.refresh->setToolTip(QStringLiteral("Create new random password"));
        w.preferences = new MouseoverButton;
        w.preferences->setObjectName(QStringLiteral("PreferencesButton"));
        w.preferences->setToolTip(QStringLiteral("Preferences"));
        // The three buttons share one handler and differ only in the value passed to it. They are
        // always made together, which is why ApplyHeader tests just one of them.
        const std::pair<QAbstractButton*, HeaderButton> pressed[] = {
            {w.link, HeaderButton::Link},
            {w.refresh, HeaderButton::Refresh},
            {w.preferences, HeaderButton::Preferences}};
        for (const auto& [button, which] : pressed) {
            button->setFocusPolicy(Qt::NoFocus);
            buttons->addWidget(button, 0, Qt::AlignVCenter);
            // The name is captured with an initialiser because a structured binding can't be
            // captured directly before C++20.
            QObject::connect(button, &QAbstractButton::clicked, w.window.get(), [this, which = which] {
                // A copy: the press may replace the handler.
                if (const HeaderButtonHandler handler = m_widgets->headerButton)
                    handler(which);
            });
        }
        row->addLayout(buttons, 0);
        row->setAlignment(buttons, Qt::AlignTop);
    }
    w.layout->insertWidget(0, w.header);
    if (growWindow)
        w.window->setFixedSize(kWidth, w.window->height() + kHeaderHeight);
}

// The header must exist already; its pointer is not tested here. custom selects the image set and
// the link's colour, and only then are the ID, password and window colours touched, so the
// standard window keeps its fixed palette.
void QtMainWindowView::ApplyHeader(const QtMainWindowViewAppearance& appearance, bool custom)
{
    Widgets& w = *m_widgets;
    w.header->fill = appearance.headerBoxBackgroundColor;
    w.header->border = appearance.headerBoxBorderColor;
    // The labels inside the box inherit its palette, so setting the text colour here colours title
    // and explanation together.
    QPalette texts = w.header->palette();
    texts.setColor(QPalette::WindowText, appearance.textColor);
    w.header->setPalette(texts);
    w.title->setText(appearance.title);
    w.explanation->setText(appearance.explanation);
    w.logo->setPixmap(appearance.logo.isNull() ? QPixmap() : appearance.logo.pixmap(kLogoPixels, kLogoPixels));
    if (w.preferences) {
        // The names are put together in the order HeaderImageNamed reads them: shape, then
        // "_custom", then the state, for example "refresh_icon_custom_push". That one gives the
        // circular arrow in the dark push colour.
        const QString preferencesName = QStringLiteral("module_preferences") + (custom ? "_custom" : "");
        const QString refreshName = QStringLiteral("refresh_icon") + (custom ? "_custom" : "");
        MouseoverButton::Look preferences;
        preferences.image = HeaderImageNamed(preferencesName);
        preferences.mouseoverImage = HeaderImageNamed(preferencesName + "_mouseover");
        // The button sits in the box as part of it until the mouse is over it or it is pushed.
        preferences.border = preferences.background = preferences.mouseoverBackground = preferences.pushBackground =
            appearance.headerBoxBackgroundColor;
        preferences.mouseoverBorder = RDColor::colorWithName(QStringLiteral("RDButtonMouseoverBorderColor"));
        preferences.pushBorder = RDColor::colorWithName(QStringLiteral("RDButtonPushBorderColor"));
        w.preferences->look = preferences;
        // The colours stay invalid on purpose of the look: this button shows its state by its
        // three images alone, without fill or frame.
        MouseoverButton::Look refresh;
        refresh.image = HeaderImageNamed(refreshName);
        refresh.alternateImage = HeaderImageNamed(refreshName + "_push");
        refresh.mouseoverImage = HeaderImageNamed(refreshName + "_mouseover");
        w.refresh->look = refresh;
        // The standard link keeps the header's text colour; a customised one follows the configuration's.
        w.link->color = custom ? appearance.textColor
                               : RDColor::colorWithName(QStringLiteral("RDModuleHeaderTextColor"));
        // The looks and the colour are plain fields without setters, so nothing would be redrawn
        // without these calls.
        w.preferences->update();
        w.refresh->update();
        w.link->update();
    }
    if (custom) {
        // The own ID and password in grey scale, whatever colour the configuration gives the text.
        for (QLabel* shown : {w.id, w.password}) {
            // Only the text role is replaced; the label's other colours stay. Applying an
            // appearance again does no harm, since a grey such as 0x20, 0x20, 0x20 maps to itself.
            QPalette palette = shown->palette();
            palette.setColor(QPalette::WindowText, GrayScaleColor(palette.color(QPalette::WindowText)));
            shown->setPalette(palette);
        }
        QPalette background = w.window->palette();
        background.setColor(QPalette::Window, appearance.backgroundColor);
        w.window->setPalette(background);
    }
    w.header->update();
}

// In the full window the first call adds the header and makes the window taller by kHeaderHeight;
// later calls only recolour it. The quick-support window already has a header, so its height never
// changes here.
void QtMainWindowView::SetCustomAppearance(const QtMainWindowViewAppearance& appearance)
{
    // Made on first use in the full edition, so that its standard window stays as it is.
    if (!m_widgets->header)
        MakeHeader(true);
    ApplyHeader(appearance, true);
}

void QtMainWindowView::SetHeaderButtonHandler(HeaderButtonHandler handler)
{
    m_widgets->headerButton = std::move(handler);
}

// Draws the image from what its name says: the start picks the shape, "_custom" the colour set,
// the ending the state. A name with another start gives a null pixmap, which the buttons treat as
// no image.
QPixmap QtMainWindowView::HeaderImageNamed(const QString& name)
{
    const bool preferences = name.startsWith(QLatin1String("module_preferences"));
    if (!preferences && !name.startsWith(QLatin1String("refresh_icon")))
        return {};
    // Searched for anywhere in the name, because a state suffix may follow it.
    const bool custom = name.contains(QLatin1String("_custom"));
    // Standard images are light on the blue box, customised ones dark on the light one; the
    // mouse-over and pushed states are brighter, respectively darker.
    QColor color = custom ? QColor(0x55, 0x55, 0x55) : QColor(0xff, 0xff, 0xff);
    if (name.endsWith(QLatin1String("_mouseover")))
        color = custom ? QColor(0x0e, 0x6f, 0xd8) : QColor(0xd8, 0xe8, 0xff);
    else if (name.endsWith(QLatin1String("_push")))
        color = custom ? QColor(0x22, 0x22, 0x22) : QColor(0xa8, 0xc8, 0xf0);
    constexpr int kPixels = 16;
    QPixmap image(kPixels, kPixels);
    // A new pixmap has undefined contents. Besides that, the tinting below relies on every pixel
    // outside the shape being fully transparent.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The icon theme's shape in the state's colour, so that it reads on the box; drawn by hand
    // where the theme has none.
    if (const QIcon themed = SymbolicThemeIcon(preferences ? "preferences-system" : "view-refresh");
        !themed.isNull()) {
        // The icon serves only as a mask. SourceIn replaces its colour but keeps its alpha: a
        // pixel at half opacity becomes the state's colour at half opacity, and an empty one stays
        // empty, so the smooth edges survive.
        painter.drawPixmap(0, 0, themed.pixmap(kPixels, kPixels));
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
        // Painting has to be over before the pixmap is handed out, because a painter still active
        // on it would hold it until the scope ends.
        painter.end();
        return image;
    }
    const QPointF centre(kPixels / 2.0, kPixels / 2.0);
    if (preferences) {
        // A cog: eight teeth around a ring.
        painter.setPen(QPen(color, 3.0, Qt::SolidLine, Qt::FlatCap));
        // Each tooth is the same short line turned by 45 degrees about the centre; save and
        // restore keep the turns from adding up. Tooth 0 runs from y 3.5 up to 0.5 at x 8. The
        // ring drawn afterwards has radius 4 and a 2.5 wide pen, so it reaches out to 5.25 and
        // covers the teeth's inner ends at 4.5.
        for (int tooth = 0; tooth < 8; ++tooth) {
            painter.save();
            painter.translate(centre);
            painter.rotate(tooth * 45.0);
            painter.drawLine(QPointF(0, -4.5), QPointF(0, -7.5));
            painter.restore();
        }
        painter.setPen(QPen(color, 2.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(centre, 4.0, 4.0);
    } else {
        // A circular arrow.
        painter.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock. This one
        // runs from 60 to 350 degrees and leaves a gap of 70. Its start lies near (10.75, 3.24),
        // inside the triangle below, so the arrow head sits on that end and points clockwise.
        painter.drawArc(QRectF(2.5, 2.5, 11, 11), 60 * 16, 290 * 16);
        QPainterPath head;
        head.moveTo(9.0, 0.5);
        head.lineTo(14.0, 3.5);
        head.lineTo(9.0, 7.0);
        head.closeSubpath();
        painter.fillPath(head, color);
    }
    painter.end();
    return image;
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

// A name that StatusImageNamed doesn't know yields a null pixmap, which clears the image shown
// before.
void QtMainWindowView::SetStatusImage(const std::wstring& name)
{
    m_widgets->statusImage->setPixmap(StatusImageNamed(name));
}

// The number is read as 0xAARRGGBB, the form in which InterfaceServices() gives its colours out.
// The top byte counts: 0xFF2EA043 is a solid green, while 0x002EA043 would be invisible. No value
// leaves the indicator unpainted.
void QtMainWindowView::SetStatusColor(std::optional<uint32_t> color)
{
    StatusIndicator* indicator = m_widgets->indicator;
    indicator->color = color ? std::optional<QColor>(QColor::fromRgba(*color)) : std::nullopt;
    indicator->update();
}

void QtMainWindowView::SetBetaLogoHidden(bool hidden) { m_widgets->beta->setHidden(hidden); }

void QtMainWindowView::SetUpdateButtonHidden(bool hidden) { m_widgets->update->setHidden(hidden); }

void QtMainWindowView::SetUpdateHandler(UpdateHandler handler) { m_widgets->updateHandler = std::move(handler); }

void QtMainWindowView::SetPasswordActionHandler(PasswordActionHandler handler)
{
    m_widgets->passwordAction = std::move(handler);
}

QMenu* QtMainWindowView::PasswordContextMenu() const { return m_widgets->passwordMenu; }

// Adds the name field, and for one view the description and its button, below the own ID. Only the
// first call that asks for them has an effect; a later request for the description after a view
// without it adds nothing. The window grows by what was inserted.
void QtMainWindowView::ShowContentView(ContentView view)
{
    Widgets& w = *m_widgets;
    // The plain content is the form itself; the choice is made once.
    if (view == ContentView::Plain || view == ContentView::InstantSupport || w.content)
        return;
    w.content = new QWidget;
    w.content->setObjectName(QStringLiteral("InstantSupportContent"));
    auto* form = new QFormLayout(w.content);
    form->setContentsMargins(0, 0, 0, 0);
    w.nameField = new QLineEdit;
    w.nameField->setObjectName(QStringLiteral("InstantSupportNameField"));
    form->addRow(QStringLiteral("Your name"), w.nameField);
    // Sent when Return is pressed or the field loses the focus, not on every keystroke.
    QObject::connect(w.nameField, &QLineEdit::editingFinished, w.window.get(), [this] {
        Widgets& held = *m_widgets;
        if (const NameEditedHandler handler = held.nameEdited)
            handler(wstringFrom(held.nameField->text()));
    });
    if (view == ContentView::InstantSupportWithNameAndDescription) {
        w.descriptionField = new QPlainTextEdit;
        w.descriptionField->setObjectName(QStringLiteral("InstantSupportDescriptionField"));
        w.descriptionField->setFixedHeight(60);
        form->addRow(QStringLiteral("Problem"), w.descriptionField);
        auto* send = new QPushButton(QStringLiteral("Update"));
        send->setObjectName(QStringLiteral("UpdateInfoButton"));
        send->setIcon(ThemeIcon("document-send"));
        send->setToolTip(QStringLiteral("Send your name and description to the supporter"));
        form->addRow(QString(), send);
        QObject::connect(send, &QPushButton::clicked, w.window.get(), [this] {
            // The description field can't be null here, as this button is made only together with
            // it. Only the description is passed on; the name goes out through its own handler
            // above.
            Widgets& held = *m_widgets;
            if (const UpdateInfoHandler handler = held.updateInfo)
                handler(wstringFrom(held.descriptionField->toPlainText()));
        });
    }
    // The position is looked up because a header shifts it: without one the form is at index 0 and
    // the content goes to 1, with one they are at 1 and 2.
    w.layout->insertWidget(w.layout->indexOf(w.own) + 1, w.content);
    // The new row needs its own height and one more layout gap. For example, a hint of 90 with a
    // spacing of 6 makes the window 96 taller, so nothing above or below is squeezed.
    const int grows = w.content->sizeHint().height() + std::max(0, w.layout->spacing());
    w.window->setFixedSize(kWidth, w.window->height() + grows);
}

// Setting a text moves the cursor to the end and drops the selection, so an equal name is left
// alone. A name that comes back from the handler just as it was typed thus doesn't disturb the
// customer. Without the name field the call does nothing.
void QtMainWindowView::SetInstantSupportName(const std::wstring& name)
{
    if (QLineEdit* field = m_widgets->nameField; field && field->text() != stringWithWString(name))
        field->setText(stringWithWString(name));
}

// The first code that isn't empty adds the row and makes the window taller. An empty code before
// that adds nothing; one after it blanks the text but keeps the row and the height, so the window
// doesn't jump.
void QtMainWindowView::SetInstantSupportCode(const std::wstring& code)
{
    Widgets& w = *m_widgets;
    if (!w.code) {
        if (code.empty())
            return;
        w.code = new QLabel;
        w.code->setObjectName(QStringLiteral("InstantSupportCodeLabel"));
        w.code->setFont(FixedFont(true));
        w.code->setTextFormat(Qt::PlainText);
        // The customer reads it out or copies it for the supporter.
        w.code->setTextInteractionFlags(Qt::TextSelectableByMouse);
        w.own->addRow(QStringLiteral("Session code"), w.code);
        const int grows = w.code->sizeHint().height() + std::max(0, w.own->verticalSpacing());
        w.window->setFixedSize(kWidth, w.window->height() + grows);
    }
    w.code->setText(stringWithWString(code));
}

// Compared first for the same reason as the name: setPlainText would reset the cursor and the undo
// history. Views without a description field ignore the call.
void QtMainWindowView::SetInstantSupportDescription(const std::wstring& description)
{
    if (QPlainTextEdit* field = m_widgets->descriptionField;
        field && field->toPlainText() != stringWithWString(description))
        field->setPlainText(stringWithWString(description));
}

void QtMainWindowView::SetNameEditedHandler(NameEditedHandler handler) { m_widgets->nameEdited = std::move(handler); }

void QtMainWindowView::SetUpdateInfoHandler(UpdateInfoHandler handler) { m_widgets->updateInfo = std::move(handler); }

bool QtMainWindowView::ChatViewShown() const { return m_widgets->chatShown; }

// Only a change does anything. The new state is recorded before the slide starts, so a second call
// with the same value during the slide is ignored, and ChatViewShown() already gives the new
// answer.
void QtMainWindowView::SetChatShown(bool shown)
{
    Widgets& w = *m_widgets;
    if (shown == w.chatShown)
        return;
    w.chatShown = shown;
    if (!w.chatInLayout) {
        // Below the status line.
        w.layout->addWidget(w.chat);
        w.chatInLayout = true;
    }
    // The window slides by the chat's height, from wherever a slide still running has left it.
    const int grows = kChatHeight + std::max(0, w.layout->spacing());
    int from = w.window->height();
    int to = from + (shown ? grows : -grows);
    // The target is reckoned from where the running slide was going, not from the height it has
    // reached. Say the window is 300 high and the chat adds 206: showing aims at 506. Hidden again
    // at 400, it slides from 400 to 506 - 206 = 300; reckoning from 400 would end at 194.
    if (w.chatSlide) {
        to = w.chatSlide->endValue().toInt() + (shown ? grows : -grows);
        // An animation stopped midway doesn't emit finished, so a hiding slide cut short by a new
        // show can't hide the chat afterwards.
        w.chatSlide->stop();
        delete w.chatSlide;
    }
    // Shown before the window grows, and hidden only once it has shrunk, so the chat is seen
    // during both slides.
    if (shown)
        w.chat->show();
    auto* slide = new QVariantAnimation(w.window.get());
    slide->setDuration(300);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    slide->setStartValue(from);
    slide->setEndValue(to);
    QWidget* window = w.window.get();
    // The size is fixed, so every step has to set a new fixed size. The lambda needs the window
    // alone, and as its child the slide goes with it.
    QObject::connect(slide, &QVariantAnimation::valueChanged, window,
                     [window](const QVariant& height) { window->setFixedSize(kWidth, height.toInt()); });
    QObject::connect(slide, &QVariantAnimation::finished, window, [this, shown] {
        if (!shown)
            m_widgets->chat->hide();
    });
    w.chatSlide = slide;
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void QtMainWindowView::SetCloseHandler(CloseHandler handler) { m_widgets->window->closed = std::move(handler); }

// The names must match exactly; any other gives a null pixmap. The dot keeps 2 pixels clear on
// each side so that its smoothed edge isn't cut off.
QPixmap QtMainWindowView::StatusImageNamed(const std::wstring& name)
{
    QColor color;
    if (name == L"connection_state_green")
        color = QColor(0x2E, 0xA0, 0x43);
    else if (name == L"connection_state_yellow")
        color = QColor(0xE8, 0xB0, 0x1C);
    else if (name == L"connection_state_red")
        color = QColor(0xD0, 0x30, 0x30);
    else
        return {};
    QPixmap image(kStatusImagePixels, kStatusImagePixels);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(2, 2, kStatusImagePixels - 4, kStatusImagePixels - 4));
    return image;
}

void QtMainWindowView::SetQuitHandler(QuitHandler handler) { m_widgets->quit = std::move(handler); }

void QtMainWindowView::Show()
{
    QWidget* window = Widget();
    window->show();
    // With the cursor in the ID field the user can type at once. The quick-support window has no
    // such field and keeps Qt's own choice.
    if (m_widgets->partnerField)
        m_widgets->partnerField->setFocus(Qt::OtherFocusReason);
}

// raise() changes the stacking order and activateWindow() asks for the keyboard focus, which the
// window manager may refuse.
void QtMainWindowView::BringToFront()
{
    QWidget* window = Widget();
    window->show();
    window->raise();
    window->activateWindow();
}

void QtMainWindowView::Miniaturize() { Widget()->showMinimized(); }

void QtMainWindowView::Deminiaturize() { Widget()->showNormal(); }

// Hiding is not closing: no close event is sent, so the close handler stays silent while the
// visibility handler is told.
void QtMainWindowView::OrderOut() { Widget()->hide(); }

void QtMainWindowView::ShowProxyAuthentication(const std::wstring& description, const std::wstring& user,
                                               const std::wstring& password, ProxyAnswer answer)
{
    // One at a time: an earlier question's dialog ends as a refusal before the next one shows.
    CloseProxyAuthentication();
    // The window is the parent, but the dialog normally deletes itself after its answer. The
    // callback is moved into the lambda and so lives as long as the dialog; an empty one is
    // allowed and skipped.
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
        // Marked before the callback runs, because the callback may itself close the dialog or ask
        // the next question, and that must not produce a second answer.
        controller->setProperty(kProxyDialogEnded, true);
        // Any end but OK, closing the window included, is no.
        if (const auto& callback = controller->proxyAuthentificationCallback())
            callback(code == DialogBaseWindowController::kResultOK, controller->username(), controller->password(),
                     controller->saveCredentials());
        // Deferred because this runs inside the dialog's own signal; deleting it directly would
        // destroy the sender while it is still emitting.
        controller->deleteLater();
    });
    m_widgets->proxyDialog = controller;
    controller->beginSheet(Widget());
}

// The member is cleared before the dialog is closed: closing may run the answer's callback, and a
// new dialog opened from there would otherwise be forgotten. The property covers the time between
// the answer and the deferred deletion, when the pointer is still valid but the question is
// settled.
void QtMainWindowView::CloseProxyAuthentication()
{
    ProxyAuthentificationController* open = m_widgets->proxyDialog;
    m_widgets->proxyDialog = nullptr;
    if (open && !open->property(kProxyDialogEnded).toBool())
        open->closeDialogCancel();
}

bool QtMainWindowView::IsVisible() const { return m_widgets->window->OnScreen(); }

void QtMainWindowView::SetVisibilityHandler(VisibilityHandler handler)
{
    m_widgets->window->visibilityChanged = std::move(handler);
}

// winId() creates the native window if there is none yet, so this is more than a plain read. The
// result is narrowed to 32 bits.
int32_t QtMainWindowView::WindowNumber() const { return int32_t(Widget()->winId()); }

// Without an application object it returns empty services, so the caller must expect each function
// to be unset.
MainWindowControllerBase::Services QtMainWindowView::InterfaceServices()
{
    MainWindowControllerBase::Services services;
    if (!QApplication::instance())
        return services;
    // Each returned function holds the colour's value, not the properties it came from. It can
    // therefore be called from another thread and after the local standard set is gone. An invalid
    // colour becomes no value.
    const auto colorOf = [](const QColor& color) {
        return [rgba = color.isValid() ? std::optional<uint32_t>(color.rgba()) : std::nullopt] { return rgba; };
    };
    // The shared properties are filled (and write their presets) only for a customised edition;
    // the standard one has the design's colours.
    const CommonDesignProperties standard;
    const CommonDesignProperties& properties = CustomModuleProperties::hasCustomProperties()
                                                   ? CustomModuleProperties::sharedProperties()
                                                   : standard;
    services.statusOKColor = colorOf(properties.statusOKColor());
    services.statusTryColor = colorOf(properties.statusTryColor());
    services.statusFailedColor = colorOf(properties.statusFailedColor());
    services.copyToClipboard = [](const std::wstring& text) { copyToClipboard(text); };
    return services;
}

// Hands over functions rather than finished objects. The test for an application object sits
// inside each of them and is made when they are called, so registering doesn't need one yet.
void QtMainWindowView::Register()
{
    // Made on the main thread with the window; the colours are read now, as the status may come
    // from any thread.
    MainWindowControllerBase::RegisterServices(&QtMainWindowView::InterfaceServices);
    MainWindowOVController::RegisterServices([] {
        MainWindowOVController::OVServices services;
        // The standard edition has no instant support: the plain content, and the customer's name left alone.
        if (!QApplication::instance() || !CustomModuleProperties::hasCustomProperties())
            return services;
        const CustomModuleProperties& properties = CustomModuleProperties::sharedProperties();
        MainWindowOVController::Properties props;
        props.hasCustomProperties = true;
        props.isInstantSupport = properties.isInstantSupport();
        props.isServiceQueue = properties.isServiceQueue();
        props.isInstantSupportDescriptionShown = properties.isInstantSupportDescriptionShown();
        props.hasValidInstantSupportId = properties.hasValidInstantSupportId();
        // A copy taken when the services are made: later changes to the shared properties don't
        // show in it. The session code below goes the other way, straight into the shared object.
        services.properties = [props] { return props; };
        services.setInstantSupportSessionCode = [](int64_t code) {
            CustomModuleProperties::sharedProperties().setInstantSupportSessionCode(code);
        };
        services.firstDefaultMeetingName = [] {
            return wstringFrom(UserInfoInterface::sharedInstance().firstDefaultMeetingName());
        };
        return services;
    });
    // Qt can't make widgets without an application object, so the factory then returns null and
    // the caller has to test for it. In a customised edition the view gets its appearance before
    // it is returned, so its first showing already has the right colours and height.
    IMainWindowView::RegisterFactory([](bool withPartnerFields) -> std::shared_ptr<IMainWindowView> {
        if (!QApplication::instance())
            return nullptr;
        auto view = std::make_shared<QtMainWindowView>(withPartnerFields);
        if (CustomModuleProperties::hasCustomProperties()) {
            CustomModuleProperties& properties = CustomModuleProperties::sharedProperties();
            properties.setIdRunnerArrowColor(RDColor::colorWithName(QStringLiteral("RDColorIdRunnerTextColor")));
            view->SetCustomAppearance(QtMainWindowViewAppearance::Of(properties));
        }
        // The client sessions' Info names the size of the screen this window is on.
        if (const auto sizes = QtClientDisplaySizes::Registered())
            sizes->SetMainWindow(view->Widget());
        return view;
    });
}

} // namespace rdgui
