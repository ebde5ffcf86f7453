// Skins: which values apply what; a missing theme file or an unknown value changes nothing.
#include <QWidget>

#include <gtest/gtest.h>

#include "app/Skins.h"

using namespace qv::app;

TEST(Skins, ValuesMenuAndLoader)
{
    EXPECT_EQ(SkinMenu().size(), 17u);
    EXPECT_EQ(std::string(SkinMenu().front().caption), "微软MSN皮肤");
    const struct {
        const char* value;
        TSkin::TKind kind;
        const char* name;
    } cases[] = {
        {"skin1", TSkin::TKind::skBuiltIn, "MacOS"},   {"skin4", TSkin::TKind::skBuiltIn, "WinXP"},
        {"skin2", TSkin::TKind::skThemeFile, "msn"},   {"skin17", TSkin::TKind::skThemeFile, "royale"},
        {"skin18", TSkin::TKind::skThemeFile, "winter"}, {"other", TSkin::TKind::skNone, ""},
        {"Error", TSkin::TKind::skNone, ""},           {"skin19", TSkin::TKind::skNone, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const TSkin skin = SkinOfSetting(c.value);
        EXPECT_EQ(skin.kind, c.kind);
        EXPECT_EQ(skin.name, c.name);
    }
    // Every menu item names a skin whose style sheet exists (built in, or shipped beside
    // the test program's executable folder by the build).
    for (const TSkinMenuItem& item : SkinMenu()) {
        SCOPED_TRACE(item.value);
        std::string why;
        EXPECT_FALSE(SkinStyleSheet(SkinOfSetting(item.value), why).isEmpty()) << why;
    }

    QWidget window;
    std::string why;
    EXPECT_TRUE(ApplySkin(&window, "skin7", why));
    const QString deepBlue = window.styleSheet();
    EXPECT_TRUE(deepBlue.contains("#1e3250"));
    EXPECT_FALSE(ApplySkin(&window, "skin19", why));
    EXPECT_EQ(window.styleSheet(), deepBlue) << "an unknown value leaves the skin as it was";
    EXPECT_FALSE(SkinStyleSheet(TSkin{TSkin::TKind::skThemeFile, "NoSuchTheme"}, why).isEmpty() && why.empty());
    EXPECT_NE(why.find("NoSuchTheme.sui"), std::string::npos) << why;
}
