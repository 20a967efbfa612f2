// A customised edition's main window drawn offscreen from a signed fixture configuration: its
// header shows the configuration's title, explanation, logo and colours above an unchanged form,
// and the drawing helper of the end-to-end tests draws the same picture from the same properties.
#include "ui/qt/shell/QtMainWindowView.h"

#include "settings/RDUserDefaults.h"
#include "settings/RDUserDefaultsResolver.h"
#include "support/CustomConfigurationFolder.h"
#include "support/MainWindowDrawing.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"
#include "ui/qt/shell/CustomModuleProperties.h"
#include "ui/qt/shell/QtMainWindowViewAppearance.h"
#include "ui/qt/kit/RDColor.h"

#include "ui/qt/TestApplication.h"

#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace qtmainwindowviewappearancetest {
namespace {

using rdgui::QtMainWindowView;

constexpr const char* kTitle = "<b>Acme</b> Help";
constexpr const char* kExplanation = "Call 555 0100 first.";
// No connection state: the status line's text alone, as Bound sets it.
const rdtest::MainWindowTexts kTexts{L"123 456 789", L"pw4711", L"Ready to connect", -1};

// An installation whose shipped folder names the configuration "acme", kept in the user's folder.
class QtMainWindowViewAppearanceTest : public testing::Test {
protected:
    QtMainWindowViewAppearanceTest()
    {
        rdtest::EnsureApplication();
        defaults->addSettingsResolver(rdhelper::RDUserDefaultsResolver::userDefaultsResolverWithSettings(settings));
        const std::filesystem::path root = scratch.Path();
        bundle.installationFolder = (root / "install").wstring();
        bundle.libraryFolder = (root / "install" / "Library").wstring();
        bundle.applicationSupportFolder = (root / "data").wstring();
    }
    ~QtMainWindowViewAppearanceTest() override { rdhelper::RDUserDefaults::resetRDUserDefaults(); }

    // Names the configuration in the bundle's folders and writes it, signed, with a green logo and
    // its double-size form.
    void Install(const std::string& appearance)
    {
        std::filesystem::create_directories(std::filesystem::path(bundle.libraryFolder));
        std::ofstream(std::filesystem::path(bundle.libraryFolder) / "idcacme");
        configuration = std::make_unique<rdtest::ConfigurationFolder>(std::filesystem::path(bundle.applicationSupportFolder) /
                                                                      "Custom Configurations" / "acme");
        Solid(32, Qt::green).save(QString::fromStdString(configuration->File("logo.png").string()));
        Solid(64, Qt::green).save(QString::fromStdString(configuration->File("logo@2x.png").string()));
        configuration->Signed(rdtest::OrvatineDocument(3, "\"appearance\": {" + appearance + "}"));
    }
    // The window bound to the installation's properties, as the program's factory binds it.
    QImage Bound(QtMainWindowView& view)
    {
        const rdgui::CustomModuleProperties properties(bundle, [](int32_t) {});
        EXPECT_TRUE(rdgui::CustomModuleProperties::hasCustomProperties(bundle));
        appearance = rdgui::QtMainWindowViewAppearance::Of(properties);
        // A second binding changes what the header shows, not the window's size.
        view.SetCustomAppearance(appearance);
        view.SetCustomAppearance(appearance);
        view.SetIdText(kTexts.id);
        view.SetPasswordText(kTexts.password);
        view.SetStatusText(kTexts.status);
        view.Show();
        QApplication::processEvents();
        return view.Widget()->grab().toImage().convertToFormat(QImage::Format_RGB888);
    }
    std::string Logo() const { return configuration->File("logo.png").string(); }
    static QImage Solid(int size, Qt::GlobalColor color)
    {
        QImage image(size, size, QImage::Format_ARGB32);
        image.fill(color);
        return image;
    }
    template <class T>
    static T* Child(const QtMainWindowView& view, const char* name)
    {
        return view.Widget()->findChild<T*>(QString::fromLatin1(name));
    }

    rdtest::ScratchFolder scratch;
    rdcustomizable::ApplicationBundle bundle;
    const std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    const std::shared_ptr<rdhelper::RDUserDefaults> defaults = rdhelper::RDUserDefaults::rdUserDefaults();
    std::unique_ptr<rdtest::ConfigurationFolder> configuration;
    rdgui::QtMainWindowViewAppearance appearance;
};

TEST_F(QtMainWindowViewAppearanceTest, TheHeaderShowsTheConfigurationsTextsLogoAndColours)
{
    // Colours are written blue first: red text on a light blue window.
    Install(std::string("\"title\": \"") + kTitle + "\", \"explanation\": \"" + kExplanation +
            "\", \"textcolor\": \"0000ff\", \"backgroundcolor\": \"ffe0c0\"");
    QtMainWindowView view(false);
    const QImage picture = Bound(view);

    // The quick-support window always has its header: a customised one is no taller.
    EXPECT_EQ(picture.size(), QSize(QtMainWindowView::kWidth, QtMainWindowView::kHeightQuickSupport));
    auto* title = Child<QLabel>(view, "TitleText");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QString::fromLatin1(kTitle));
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(Child<QLabel>(view, "ExplanationText")->text(), QString::fromLatin1(kExplanation));
    EXPECT_EQ(Child<QLabel>(view, "ExplanationText")->textFormat(), Qt::PlainText);

    EXPECT_EQ(picture.pixelColor(2, 2), QColor(0xc0, 0xe0, 0xff));
    const QLabel* logo = Child<QLabel>(view, "LogoImage");
    const QPoint logoCentre = logo->mapTo(view.Widget(), logo->rect().center());
    EXPECT_EQ(picture.pixelColor(logoCentre), QColor(Qt::green));
    int redText = 0;
    const QRect titleArea(title->mapTo(view.Widget(), QPoint(0, 0)), title->size());
    for (int y = titleArea.top(); y <= titleArea.bottom(); ++y)
        for (int x = titleArea.left(); x <= titleArea.right(); ++x)
            redText += picture.pixelColor(x, y) == QColor(255, 0, 0);
    EXPECT_GT(redText, 20);

    // The drawing helper, given what the configuration holds, draws the very same window.
    EXPECT_EQ(rdtest::DrawMainWindow(false, kTexts,
                                     rdtest::CustomMainWindowAppearance(kTitle, kExplanation, Logo(), "#ff0000", "#c0e0ff")),
              picture);
}

TEST_F(QtMainWindowViewAppearanceTest, WithoutColoursTheFormBelowTheHeaderIsTheStandardOne)
{
    Install(std::string("\"title\": \"Acme\", \"explanation\": \"") + kExplanation + "\"");
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full);
        QtMainWindowView view(full);
        const QImage picture = Bound(view);
        const QImage standard = rdtest::DrawMainWindow(full, kTexts);
        // The full edition's window grows by the header; the quick-support one has it already.
        const int grows = full ? QtMainWindowView::kHeaderHeight : 0;
        ASSERT_EQ(picture.height(), standard.height() + grows);
        // From the standard window's top margin below any header on, the form is the same.
        const int below = (full ? 0 : QtMainWindowView::kHeaderHeight) + 12;
        EXPECT_EQ(picture.copy(0, grows + below, standard.width(), standard.height() - below),
                  standard.copy(0, below, standard.width(), standard.height() - below));
        EXPECT_EQ(rdtest::DrawMainWindow(full, kTexts, rdtest::CustomMainWindowAppearance("Acme", kExplanation, Logo())), picture);
    }
    const rdgui::QtMainWindowViewAppearance defaults = rdgui::QtMainWindowViewAppearance::WithDefaultColors();
    EXPECT_EQ(appearance.textColor, defaults.textColor);
    EXPECT_EQ(appearance.backgroundColor, defaults.backgroundColor);
    EXPECT_EQ(appearance.headerBoxBackgroundColor, defaults.headerBoxBackgroundColor);
    EXPECT_EQ(appearance.headerBoxBorderColor, defaults.headerBoxBorderColor);
}

// The program's folders below the scratch folder and its registered window factory, for one test.
class ProgramWindows {
public:
    explicit ProgramWindows(const std::filesystem::path& data)
    {
        if (const char* value = std::getenv("XDG_DATA_HOME"))
            m_savedData = value;
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        QtMainWindowView::Register();
    }
    ~ProgramWindows()
    {
        rdgui::IMainWindowView::RegisterFactory({});
        rdgui::CustomModuleProperties::resetSharedInstance();
        m_savedData ? ::setenv("XDG_DATA_HOME", m_savedData->c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
    }
    ProgramWindows(const ProgramWindows&) = delete;
    ProgramWindows& operator=(const ProgramWindows&) = delete;

    // A window as the program's start-up makes it, with the properties read afresh.
    std::shared_ptr<QtMainWindowView> Make() const
    {
        rdgui::CustomModuleProperties::resetSharedInstance();
        return std::dynamic_pointer_cast<QtMainWindowView>(rdgui::IMainWindowView::Make(false));
    }

private:
    const rdtest::ScopedConfigFolders m_machine;
    std::optional<std::string> m_savedData;
};

// The program's windows come from the registered factory, which binds the installation's shared
// properties only when it has a configuration; without one the header has the standard colours.
TEST_F(QtMainWindowViewAppearanceTest, TheProgramsWindowHasTheCustomHeaderOnlyWithAnInstalledConfiguration)
{
    const ProgramWindows windows(scratch.Path() / "home-data");
    bundle = rdcustomizable::ApplicationBundle::Main();

    const auto standard = windows.Make();
    ASSERT_NE(standard, nullptr);
    ASSERT_NE(Child<QWidget>(*standard, "HeaderBox"), nullptr);
    EXPECT_EQ(Child<QLabel>(*standard, "TitleText")->text(), QString());
    EXPECT_EQ(standard->Widget()->height(), QtMainWindowView::kHeightQuickSupport);
    standard->Show();
    const QImage plain = standard->Widget()->grab().toImage();
    EXPECT_EQ(plain.pixelColor(Child<QWidget>(*standard, "HeaderBox")->geometry().center()),
              rdgui::QtMainWindowViewAppearance::Standard().headerBoxBackgroundColor);

    Install(std::string("\"title\": \"Acme\", \"explanation\": \"") + kExplanation + "\"");
    const auto customised = windows.Make();
    ASSERT_NE(customised, nullptr);
    ASSERT_NE(Child<QLabel>(*customised, "TitleText"), nullptr);
    EXPECT_EQ(Child<QLabel>(*customised, "TitleText")->text(), QStringLiteral("Acme"));
    EXPECT_EQ(Child<QLabel>(*customised, "ExplanationText")->text(), QString::fromLatin1(kExplanation));
    EXPECT_EQ(customised->Widget()->height(), QtMainWindowView::kHeightQuickSupport);
    EXPECT_EQ(rdgui::CustomModuleProperties::sharedProperties().idRunnerArrowColor(),
              rdgui::RDColor::colorWithName(QStringLiteral("RDColorIdRunnerTextColor")));
}

} // namespace
} // namespace qtmainwindowviewappearancetest
