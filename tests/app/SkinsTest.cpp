// Skins: which values apply what; a missing theme file or an unknown value changes nothing.
#include <algorithm>
#include <map>

#include <QImage>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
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

// Every skin is readable: on the dark ones the buttons' dark glyphs are drawn in the skin's
// light text colour, and coloured icons keep their colours; back on a light skin the
// glyphs are as they were.
TEST(Skins, GlyphsStayReadableOnDarkSkins)
{
    QWidget window;
    auto* play = new QToolButton(&window);
    play->setIcon(window.style()->standardIcon(QStyle::SP_MediaPlay));
    ASSERT_TRUE(IsGlyph(play->icon())) << "the style's play icon is a dark glyph";
    auto* folder = new QToolButton(&window);
    folder->setIcon(window.style()->standardIcon(QStyle::SP_DirIcon));
    const QImage folderBefore = folder->icon().pixmap(32, 32).toImage();
    auto lightestInk = [](const QIcon& icon) {
        const QImage image = icon.pixmap(32, 32).toImage();
        int lightest = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() >= 64)
                    lightest = std::max(lightest, image.pixelColor(x, y).lightness());
        return lightest;
    };
    int darkSkins = 0;
    for (const TSkinMenuItem& item : SkinMenu()) {
        SCOPED_TRACE(item.value);
        std::string why;
        const QString sheet = SkinStyleSheet(SkinOfSetting(item.value), why);
        const QColor background = SkinColour(sheet, TSkinColour::scWindow);
        const QColor text = SkinColour(sheet, TSkinColour::scText);
        ASSERT_TRUE(background.isValid() && text.isValid()) << "every skin names its colours";
        EXPECT_GE(std::abs(text.lightness() - background.lightness()), 120) << "text readable on the window";
        ASSERT_TRUE(ApplySkin(&window, item.value, why)) << why;
        if (background.lightness() < 100) {
            ++darkSkins;
            EXPECT_GE(lightestInk(play->icon()), 150) << "the glyph is light on a dark skin";
        } else {
            EXPECT_LT(lightestInk(play->icon()), 110);
        }
        EXPECT_EQ(folder->icon().pixmap(32, 32).toImage(), folderBefore) << "coloured icons keep their colours";
    }
    EXPECT_GE(darkSkins, 2);
}

// In every skin the selected tab (the chooser's four) stands out from the others at a
// glance, and its caption stays readable on it.
TEST(Skins, TheSelectedTabStandsOut)
{
    // The tab's own colour: the colour most of its pixels have (its caption aside).
    auto background = [](const QImage& image, const QRect& area) {
        std::map<QRgb, int> counts;
        for (int y = area.top() + 2; y < area.bottom() - 2; ++y)
            for (int x = area.left() + 2; x < area.right() - 2; ++x)
                ++counts[image.pixel(x, y)];
        const auto most = std::max_element(counts.begin(), counts.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        return most == counts.end() ? QColor() : QColor(most->first);
    };
    for (const TSkinMenuItem& item : SkinMenu()) {
        SCOPED_TRACE(item.value);
        QTabWidget tabs;
        for (const char* caption : {"视频格式", "手机格式", "音频格式"})
            tabs.addTab(new QWidget, QString::fromUtf8(caption));
        tabs.setCurrentIndex(1);
        tabs.resize(500, 200);
        std::string why;
        ASSERT_TRUE(ApplySkin(&tabs, item.value, why)) << why;
        tabs.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&tabs));
        const QImage image = tabs.grab().toImage();
        const QTabBar* bar = tabs.tabBar();
        const QPoint offset = bar->mapTo(&tabs, QPoint(0, 0));
        const QColor selected = background(image, bar->tabRect(1).translated(offset));
        const QColor other = background(image, bar->tabRect(0).translated(offset));
        const int distance = std::abs(selected.red() - other.red()) + std::abs(selected.green() - other.green()) +
                             std::abs(selected.blue() - other.blue());
        EXPECT_GE(distance, 120) << "selected " << selected.name().toStdString() << " beside "
                                 << other.name().toStdString();
    }
}
