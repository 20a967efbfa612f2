#include "session/ClientSettings.h"

#include "settings/Property.h"
#include "settings/SettingsConverterBase.h"

#include <gtest/gtest.h>

using namespace rdhelper;

namespace {

class TableConverter : public SettingsConverterBase {
public:
    TableConverter(const std::string& name, const std::wstring& key) { AddMapping(name, key); }
};

TEST(ClientSettingsTest, ConvertersAnswerInOrderBaseClientDerived)
{
    rdclientbase::ClientSettings settings(
        UserDomainFlags, {std::make_shared<TableConverter>("EnableLogging", L"Shadowed"),
                          std::make_shared<TableConverter>("UseUDP", L"ShadowedToo"),
                          std::make_shared<TableConverter>("Extra", L"ExtraKey"),
                          std::make_shared<TableConverter>("Extra", L"LaterExtraKey")});
    EXPECT_EQ(settings.Convert(L"EnableLogging", true, false), (ConversionResult{{L"Logging", true, false}}));
    EXPECT_EQ(settings.Convert(L"UseUDP", false, true), (ConversionResult{{L"useUDP", false, true}}));
    EXPECT_EQ(settings.Convert(L"ChangesRequireAdmin", true, true),
              (ConversionResult{{L"Security_Adminrights", true, true}}));
    EXPECT_EQ(settings.Convert(L"Extra", int32_t(3), false), (ConversionResult{{L"ExtraKey", int32_t(3), false}}));
    EXPECT_TRUE(settings.Convert(L"useudp", false, true).empty());
}

} // namespace
