// Skins: the "SetSkin" values, the skin menu, and the loader every window runs when it
// is shown. Built-in styles are style sheets in the program; theme files are style sheets
// in skins/NAME.sui beside the executable. An unknown value, or a theme file that is
// missing, changes nothing (the reason goes to the log).
//
// Threads: the main thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QColor>
#include <QIcon>
#include <QString>

class QWidget;

namespace qv::app {

struct TSkinMenuItem {
    const char* caption; // the skin menu's item text
    const char* value;   // written to "SetSkin"
};
// The skin menu, in menu order.
const std::vector<TSkinMenuItem>& SkinMenu();

struct TSkin {
    enum class TKind { skNone, skBuiltIn, skThemeFile } kind = TKind::skNone;
    std::string name; // the built-in style, or the theme file under skins/
};
TSkin SkinOfSetting(const std::string& value);

// The style sheet of a skin; empty with the reason in why when there is none.
QString SkinStyleSheet(const TSkin& skin, std::string& why);

// A skin's window background or text colour, read from its sheet; invalid when the sheet
// does not say.
enum class TSkinColour { scWindow, scText };
QColor SkinColour(const QString& sheet, TSkinColour which);
// Whether an icon is a glyph: drawn in one dark grey, without colour (play, pause, stop).
bool IsGlyph(const QIcon& icon);

// Applies the skin of a "SetSkin" value to the window; false when nothing changed. On a
// dark skin the buttons' glyphs are drawn in the skin's text colour.
bool ApplySkin(QWidget* window, const std::string& value, std::string& why);
// The loader of every window: applies the saved "SetSkin" value.
void ApplySavedSkin(QWidget* window);
// Where the loader's reasons go (the main window's log); optional.
void SetSkinLog(std::function<void(const std::string&)> log);

} // namespace qv::app
