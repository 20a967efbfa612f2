#include "ui/qt/account/QtAccountPropertiesDialog.h"

#include "ui/qt/account/AccountPictureInterface.h"
#include "ui/qt/account/BuddyAccountProperties.h"
#include "ui/qt/kit/QtStringConversion.h"
#include "ui/qt/kit/ThemeIcons.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QPushButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace rdgui {

namespace {

struct Switch {
    const char* property;
    const char* label;
};

constexpr Switch kSwitches[] = {
    {"onlyPartnersCanSeeMe", "Only my partners see my online state"},
    {"offlinePartnersInOwnGroup", "Show offline partners in a group of their own"},
    {"notifyOnPartnerSignIn", "Notify me when a partner signs in"},
    {"notifyOnMessage", "Notify me of messages"},
    {"logSessionToConsole", "Log my sessions to the management console"},
    {"commentAfterSession", "Ask for a comment after a session"},
    {"infoViewHideAlertSection", "Hide the alert section of the info view"},
};

} // namespace

QtAccountPropertiesDialog::QtAccountPropertiesDialog(QWidget* parent, AccountPictureInterface* pictures)
    : QDialog(parent), m_pictures(pictures ? *pictures : AccountPictureInterface::sharedInstance())
{
    setWindowTitle(QString::fromLatin1(kTitle));
    BuddyAccountProperties& properties = accountPropertiesAppDelegate().buddyAccountProperties();
    properties.reloadProperties();
    m_edited = properties.copy();

    auto* layout = new QVBoxLayout(this);
    m_header = new QLabel(this);
    m_header->setTextFormat(Qt::PlainText);
    layout->addWidget(m_header);
    auto* pictureRow = new QHBoxLayout();
    m_picture = new QLabel(this);
    m_picture->setFixedSize(kPictureSide, kPictureSide);
    m_picture->setAccessibleName(QStringLiteral("Your account picture"));
    pictureRow->addWidget(m_picture);
    auto* pictureColumn = new QVBoxLayout();
    m_changePicture = new QPushButton(ThemeIcon("insert-image"), QStringLiteral("Change picture\u2026"), this);
    m_changePicture->setToolTip(QStringLiteral("Choose an image file as your new account picture."));
    m_changePicture->setAutoDefault(false);
    pictureColumn->addWidget(m_changePicture);
    m_pictureStatus = new QLabel(this);
    m_pictureStatus->setTextFormat(Qt::PlainText);
    m_pictureStatus->setWordWrap(true);
    pictureColumn->addWidget(m_pictureStatus);
    pictureColumn->addStretch();
    pictureRow->addLayout(pictureColumn, 1);
    layout->addLayout(pictureRow);
    connect(m_changePicture, &QPushButton::clicked, this, [this] { ChoosePicture(); });
    auto* form = new QFormLayout();
    m_company = new QLabel(this);
    m_company->setTextFormat(Qt::PlainText);
    m_displayName = new QLineEdit(this);
    m_eMail = new QLineEdit(this);
    m_password = new QLineEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    m_pictureUrl = new QLineEdit(this);
    m_blackList = new QPlainTextEdit(this);
    m_blackList->setTabChangesFocus(true);
    form->addRow(QStringLiteral("Company:"), m_company);
    form->addRow(QStringLiteral("Display name:"), m_displayName);
    form->addRow(QStringLiteral("E-mail:"), m_eMail);
    form->addRow(QStringLiteral("Password:"), m_password);
    form->addRow(QStringLiteral("Picture address:"), m_pictureUrl);
    form->addRow(QStringLiteral("Blocked (one a line):"), m_blackList);
    layout->addLayout(form);
    for (const Switch& entry : kSwitches) {
        auto* box = new QCheckBox(QString::fromLatin1(entry.label), this);
        m_switches[entry.property] = box;
        layout->addWidget(box);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Only a typed password replaces the held one; the field shows its placeholder.
    connect(m_password, &QLineEdit::textEdited, this, [this] { m_passwordEdited = true; });
    ShowValues();
    m_displayName->setFocus();
    m_pictureLoader = std::make_unique<AccountPictureLoader>(this, &m_pictures);
    m_pictureLoader->loadAccountPictureForLoggedInAccount(kPictureSide, true);
}

QtAccountPropertiesDialog::~QtAccountPropertiesDialog() = default;

QCheckBox* QtAccountPropertiesDialog::optionSwitch(const char* property) const
{
    const auto found = m_switches.find(property);
    return found == m_switches.end() ? nullptr : found->second;
}

void QtAccountPropertiesDialog::ShowValues()
{
    const BuddyAccountProperties& p = *m_edited;
    m_header->setText(p.sectionHeader());
    m_company->setText(p.companyName());
    m_displayName->setText(p.displayName());
    m_eMail->setText(p.eMailAccount());
    // Empty, so that it tells nothing of the password, not even its length; untouched it keeps it.
    m_password->clear();
    m_password->setPlaceholderText(QStringLiteral("Type a new password to change it."));
    m_passwordEdited = false;
    m_pictureUrl->setText(p.accountPictureUrl());
    m_blackList->setPlainText(p.blackList().join(QLatin1Char('\n')));
    for (const auto& [property, box] : m_switches)
        box->setChecked(p.property(property.c_str()).toBool());
    // Signed out, or in a company that does not let the account change them, the values only show.
    const bool editable = p.isLoggedIn() && p.canModify();
    for (QWidget* field : std::initializer_list<QWidget*>{m_displayName, m_eMail, m_password, m_pictureUrl, m_blackList})
        field->setEnabled(editable);
    for (const auto& entry : m_switches)
        entry.second->setEnabled(editable);
    // The picture goes to the server on its own, also where the company keeps the other values.
    m_changePicture->setEnabled(p.isLoggedIn());
}

void QtAccountPropertiesDialog::ChoosePicture()
{
    if (m_pictureFiles)
        return;
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns << QStringLiteral("*.") + QString::fromLatin1(format);
    auto* panel = new QFileDialog(this, QStringLiteral("Choose your new account picture."));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setNameFilter(QStringLiteral("Images (%1)").arg(patterns.join(QLatin1Char(' '))));
    // The same panel on every desktop, and one that a test can drive.
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setWindowModality(Qt::WindowModal);
    connect(panel, &QFileDialog::fileSelected, this, [this](const QString& path) { uploadPictureFile(path); });
    m_pictureFiles = panel;
    panel->open();
}

void QtAccountPropertiesDialog::uploadPictureFile(const QString& path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // A picture too large to be sent is refused by its size alone: its pixels are not read, only
    // a one-bit stand-in of that size goes to the checks.
    const QSize size = reader.size();
    QImage image;
    if (size.isValid() && (size.width() > accountpictureupload::kLargestSide ||
                           size.height() > accountpictureupload::kLargestSide))
        image = QImage(size.boundedTo(QSize(accountpictureupload::kLargestSide + 1, accountpictureupload::kLargestSide + 1)),
                       QImage::Format_Mono);
    else
        image = reader.read();
    m_pictureStatus->setText(QStringLiteral("Your picture is being uploaded."));
    m_changePicture->setEnabled(false);
    const QPointer<QtAccountPropertiesDialog> self(this);
    m_pictures.uploadAccountPicture(image, [self](bool success, const std::optional<AccountPictureError>& error) {
        if (!self)
            return;
        self->m_changePicture->setEnabled(self->m_edited->isLoggedIn());
        if (success)
            self->m_pictureStatus->setText(QStringLiteral("Your new picture is uploaded."));
        else if (error && error->code == PictureErrorCode::NoImage)
            self->m_pictureStatus->setText(QStringLiteral("This file holds no picture that can be read."));
        else
            self->m_pictureStatus->setText(error ? error->recoverySuggestion
                                                 : QStringLiteral("The picture could not be uploaded."));
    });
}

void QtAccountPropertiesDialog::didLoadAccountPictureWithContainer(const AccountPictureLoaderContainer& container)
{
    // A picture that went away shows the placeholder again.
    const QImage image = container.image().isNull() ? container.placeholderImage() : container.image();
    m_picture->setPixmap(QPixmap::fromImage(image.scaled(kPictureSide, kPictureSide, Qt::IgnoreAspectRatio,
                                                         Qt::SmoothTransformation)));
}

void QtAccountPropertiesDialog::TakeValues()
{
    BuddyAccountProperties& p = *m_edited;
    p.setDisplayName(m_displayName->text().trimmed());
    p.setEMailAccount(m_eMail->text().trimmed());
    if (m_passwordEdited)
        p.setPassword(PasswordObfuscator::passwordObfuscatorWithPrivatePassword(wstringFrom(m_password->text())));
    p.setAccountPictureUrl(m_pictureUrl->text().trimmed());
    QStringList entries;
    for (const QString& line : m_blackList->toPlainText().split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty())
            entries.push_back(line.trimmed());
    p.setBlackList(entries);
    for (const auto& [property, box] : m_switches)
        p.setProperty(property.c_str(), box->isChecked());
}

void QtAccountPropertiesDialog::done(int result)
{
    if (result == Accepted && m_edited->isLoggedIn() && m_edited->canModify()) {
        TakeValues();
        accountPropertiesAppDelegate().pushBuddyAccountProperties(*m_edited);
    }
    QDialog::done(result);
}

} // namespace rdgui
