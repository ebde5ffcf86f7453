/*
 * Turns a "SetSkin" setting value into a style sheet and applies it to a window. The value picks a
 * row of kSkins: built-in skins fill the shared kStyleSheet template from a palette, and
 * theme-file skins read a .sui file under the executable folder. ApplySkin puts the
 * disabled-control rules after the skin's sheet, then, when the sheet's window colour is dark,
 * redraws the buttons' dark glyph icons in the text colour, keeping each button's own icon in a
 * property to go back to. Failures come back as a reason string, which ApplySavedSkin passes to
 * the hook set by SetSkinLog.
 */
#include "app/Skins.h"

#include <QAbstractButton>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QWidget>

#include "appcore/settings/AppSettings.h"

namespace qv::app {

namespace {

// The look of one skin: window, text, accent, button top, button bottom, selection.
struct TPalette {
    const char* name;
    const char* window;
    const char* text;
    const char* accent;
    const char* buttonTop;
    const char* buttonBottom;
    const char* selection;
};

// Each row fills the template's %1 to %6 in field order: window, text, accent, button top, button
// bottom, selection.
const TPalette kBuiltInStyles[] = {
    {"MacOS", "#ececec", "#202020", "#6e8cb4", "#ffffff", "#dcdcdc", "#3d7be0"},
    {"WinXP", "#ece9d8", "#000000", "#0a246a", "#ffffff", "#d6dff7", "#316ac5"},
    {"Protein", "#d4d8dc", "#1c1f22", "#5a6672", "#f3f5f7", "#b8c0c8", "#4e6a88"},
    {"DeepBlue", "#1e3250", "#e6eefa", "#6fa3e8", "#34507a", "#22395c", "#3f74c0"},
    {"BlueGlass", "#e3eefb", "#102540", "#4a8bd6", "#fbfdff", "#c4dbf5", "#4a8bd6"},
};

// The opening QWidget rule must stay first and keep six-digit colours, because SkinColour reads
// the window and text colours from it with a regular expression.
const char* const kStyleSheet = R"(
QWidget { background-color: %1; color: %2; }
QGroupBox { border: 1px solid %3; border-radius: 4px; margin-top: 10px; padding-top: 6px; }
QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 4px; color: %3; }
QPushButton, QToolButton { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %4, stop:1 %5);
    border: 1px solid %3; border-radius: 4px; padding: 3px 8px; color: %2; }
QToolButton { padding: 1px; }
QPushButton:hover, QToolButton:hover { border: 2px solid %3; }
QPushButton:disabled, QToolButton:disabled { color: #8a8a8a; border-color: #a0a0a0; }
QLineEdit, QComboBox, QListWidget, QTreeWidget, QTableWidget, QPlainTextEdit {
    background-color: %4; color: %2; border: 1px solid %3; selection-background-color: %6;
    selection-color: #ffffff; }
QHeaderView::section { background-color: %5; color: %2; border: 1px solid %3; padding: 2px; }
QTabBar::tab { background: %5; color: %2; border: 1px solid %3; padding: 4px 10px; }
QTabBar::tab:selected { background: %6; color: #ffffff; font-weight: bold; }
QStatusBar { background-color: %5; color: %2; }
QMenu { background-color: %4; color: %2; border: 1px solid %3; }
QMenu::item:selected { background-color: %6; color: #ffffff; }
)";

// "SetSkin" values and what they apply; "other" and unlisted values apply nothing.
const struct {
    // All 18 values are resolved here, though SkinMenu offers 17: "skin17" can come from the
    // settings but is not in the menu.
    const char* value;
    TSkin::TKind kind;
    const char* name;
} kSkins[] = {
    {"skin1", TSkin::TKind::skBuiltIn, "MacOS"},        {"skin2", TSkin::TKind::skThemeFile, "msn"},
    {"skin3", TSkin::TKind::skThemeFile, "mp10"},       {"skin4", TSkin::TKind::skBuiltIn, "WinXP"},
    {"skin5", TSkin::TKind::skBuiltIn, "Protein"},      {"skin6", TSkin::TKind::skThemeFile, "RealOne"},
    {"skin7", TSkin::TKind::skBuiltIn, "DeepBlue"},     {"skin8", TSkin::TKind::skBuiltIn, "BlueGlass"},
    {"skin9", TSkin::TKind::skThemeFile, "Longhorn"},   {"skin10", TSkin::TKind::skThemeFile, "DeepGreen"},
    {"skin11", TSkin::TKind::skThemeFile, "DeepOrange"}, {"skin12", TSkin::TKind::skThemeFile, "GreenGlass"},
    {"skin13", TSkin::TKind::skThemeFile, "OneBlue"},   {"skin14", TSkin::TKind::skThemeFile, "OneCyan"},
    {"skin15", TSkin::TKind::skThemeFile, "SportsBlack"}, {"skin16", TSkin::TKind::skThemeFile, "xpgreen"},
    {"skin17", TSkin::TKind::skThemeFile, "royale"},    {"skin18", TSkin::TKind::skThemeFile, "winter"},
};

std::function<void(const std::string&)>& SkinLog()
{
    // Empty until SetSkinLog is called; ApplySavedSkin checks it before logging.
    static std::function<void(const std::string&)> log;
    return log;
}

} // namespace

const std::vector<TSkinMenuItem>& SkinMenu()
{
    static const std::vector<TSkinMenuItem> kMenu = {
        {"微软MSN皮肤", "skin2"},      {"冬天的色彩皮肤", "skin18"},  {"WMP10皮肤", "skin3"},
        {"WinXP标准皮肤", "skin4"},    {"Protein样式皮肤", "skin5"},  {"RealOne风格皮肤", "skin6"},
        {"深蓝色皮肤", "skin7"},       {"蓝色玻璃皮肤", "skin8"},     {"Vista风格皮肤", "skin9"},
        {"Mac苹果皮肤", "skin1"},      {"深绿色皮肤", "skin10"},      {"桔红色皮肤", "skin11"},
        {"绿色玻璃皮肤", "skin12"},    {"时尚蓝色blue皮肤", "skin13"}, {"时尚的Cyan皮肤", "skin14"},
        {"运动黑色皮肤", "skin15"},    {"XP绿色皮肤", "skin16"},
    };
    return kMenu;
}

// A linear search by exact value; anything unmatched, "other" included, gives a
// default-constructed TSkin.
TSkin SkinOfSetting(const std::string& value)
{
    for (const auto& row : kSkins) {
        if (value == row.value)
            return TSkin{row.kind, row.name};
    }
    return TSkin{};
}

QString SkinStyleSheet(const TSkin& skin, std::string& why)
{
    switch (skin.kind) {
    case TSkin::TKind::skBuiltIn:
        // Built-in skins are found by name; "DeepBlue", for example, fills %1 with #1e3250 and %2
        // with #e6eefa.
        for (const TPalette& p : kBuiltInStyles) {
            if (skin.name == p.name)
                return QString::fromLatin1(kStyleSheet)
                    .arg(p.window, p.text, p.accent, p.buttonTop, p.buttonBottom, p.selection);
        }
        why = "no built-in style " + skin.name;
        return {};
    case TSkin::TKind::skThemeFile: {
        // For "msn" this reads skins/msn.sui beside the executable.
        const std::string path = ExecutableFolder() + "/skins/" + skin.name + ".sui";
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::ReadOnly)) {
            why = "theme file " + path + " cannot be read: " + file.errorString().toStdString();
            return {};
        }
        const QString sheet = QString::fromUtf8(file.readAll());
        // A blank file still returns its text, with the reason set; ApplySkin applies a
        // whitespace-only sheet because it is not empty.
        if (sheet.trimmed().isEmpty())
            why = "theme file " + path + " is empty";
        return sheet;
    }
    default:
        why = "no skin for this value";
        return {};
    }
}

QColor SkinColour(const QString& sheet, TSkinColour which)
{
    // Every skin's sheet begins with the window's rule: "QWidget { background-color: X;
    // color: Y; }".
    static const QRegularExpression kWindowRule(
        QStringLiteral(R"(QWidget\s*\{\s*background-color:\s*(#[0-9a-fA-F]{6})\s*;\s*color:\s*(#[0-9a-fA-F]{6}))"));
    const QRegularExpressionMatch match = kWindowRule.match(sheet);
    // Group 1 is the background, group 2 the text colour; a sheet without that rule, such as a
    // theme file written otherwise, gives an invalid QColor.
    return match.hasMatch() ? QColor(match.captured(which == TSkinColour::scWindow ? 1 : 2)) : QColor();
}

bool IsGlyph(const QIcon& icon)
{
    // A glyph is drawn in one dark grey: no pixel of it has colour or light.
    const QImage image = icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32);
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() < 64)
                continue;
            if (pixel.hslSaturation() > 40 || pixel.lightness() > 110)
                return false;
            ++inked;
        }
    }
    // A fully transparent icon has no inked pixel and is not a glyph.
    return inked > 0;
}

namespace {

// Disabled controls look disabled in every skin; the skins' own sheets style only the
// buttons' disabled state.
const char* const kDisabledLook = R"(
QLineEdit:disabled, QComboBox:disabled, QLabel:disabled, QCheckBox:disabled, QRadioButton:disabled,
QTreeWidget:disabled, QListWidget:disabled, QPlainTextEdit:disabled { color: #8a8a8a; border-color: #8a8a8a; }
)";

// A glyph in the given colour.
QIcon Tinted(const QIcon& icon, const QColor& colour)
{
    QIcon tinted;
    for (const QSize size : {QSize(16, 16), QSize(24, 24), QSize(32, 32), QSize(48, 48)}) {
        QPixmap picture = icon.pixmap(size);
        QPainter painter(&picture);
        // SourceIn keeps each pixel's alpha and replaces its colour, so the glyph's shape and
        // antialiasing stay and only the colour changes.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(picture.rect(), colour);
        painter.end();
        tinted.addPixmap(picture);
    }
    return tinted;
}

// On a dark skin the buttons' dark glyphs (play, pause, stop ...) are drawn in the skin's
// text colour; coloured icons keep theirs. Each button's own icon is kept to go back to.
void FitGlyphs(QWidget* window, const QString& sheet)
{
    const QColor background = SkinColour(sheet, TSkinColour::scWindow);
    const QColor text = SkinColour(sheet, TSkinColour::scText);
    // Lightness is (max + min) / 2 of the components: DeepBlue's #1e3250 gives (80 + 30) / 2 = 55,
    // under 100, so it is dark; an unreadable colour never counts as dark.
    const bool dark = background.isValid() && text.isValid() && background.lightness() < 100;
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        QVariant own = button->property("ownIcon");
        if (!own.isValid()) {
            // A button is taken on the first time its icon is a glyph; coloured or missing icons
            // are checked again on each apply.
            if (button->icon().isNull() || !IsGlyph(button->icon()))
                continue;
            own = QVariant::fromValue(button->icon());
            button->setProperty("ownIcon", own);
        }
        // Tinting always starts from the kept icon, so repeated dark skins do not tint a tinted
        // copy, and a light skin puts the kept icon back.
        button->setIcon(dark ? Tinted(own.value<QIcon>(), text) : own.value<QIcon>());
    }
}

} // namespace

bool ApplySkin(QWidget* window, const std::string& value, std::string& why)
{
    const QString sheet = SkinStyleSheet(SkinOfSetting(value), why);
    // On failure the window's current sheet and icons stay as they are.
    if (sheet.isEmpty())
        return false;
    // The disabled-look rules come after the skin's, so for equally specific selectors they win.
    window->setStyleSheet(sheet + QString::fromLatin1(kDisabledLook));
    // Glyph colours are read from the skin's own sheet, whose first rule is the window's.
    FitGlyphs(window, sheet);
    return true;
}

void ApplySavedSkin(QWidget* window)
{
    const std::string value = ReadSetting("skin", "SetSkin", "Error");
    std::string why;
    // "Error" is the default when no skin is saved and "other" asks for no skin; neither is logged
    // as a failure.
    if (!ApplySkin(window, value, why) && SkinLog() && value != "Error" && value != "other")
        SkinLog()("skin \"" + value + "\" not applied: " + why);
}

void SetSkinLog(std::function<void(const std::string&)> log)
{
    SkinLog() = std::move(log);
}

} // namespace qv::app
