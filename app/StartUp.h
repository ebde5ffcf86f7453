// What the program sets up around its QApplication: the platform plugin it draws with, and
// the Chinese of the texts Qt writes itself (its dialogs' captions, the dates, numbers and
// sizes in the open dialog's list), whatever the machine's own locale.
//
// Threads: the main thread, before and just after the QApplication is made.
#pragma once

#include <QByteArray>
#include <QTranslator>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QApplication;

namespace qv::app {

// The platform plugin for what the environment asks (QT_QPA_PLATFORM, possibly a list
// separated by ";"): the player draws into a native X11 window, so nothing asked or a
// Wayland platform is answered with xcb (through XWayland on a Wayland desktop); any
// other platform (offscreen, xcb, vnc ...) is kept.
QByteArray PlatformFor(const QByteArray& requested);

// Made before the QApplication: the platform, and the locale Qt reads once for the
// texts it formats (LC_TIME, LC_NUMERIC, LC_MESSAGES in Chinese, LC_ALL out of the way).
// Restore, once the QApplication exists, gives the environment back as it was, so that
// the processes the program starts (the conversions, a file manager) get the user's own.
class TStartEnvironment {
public:
    TStartEnvironment();
    ~TStartEnvironment();
    TStartEnvironment(const TStartEnvironment&) = delete;
    TStartEnvironment& operator=(const TStartEnvironment&) = delete;

    void Restore();

private:
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved_; // variable, value before
};

// Qt's own texts in Chinese for the application's life: Qt's translation, with the few
// texts it lacks (the open dialog's "Folder" ...); and Chinese as the default locale.
void InstallChineseTexts(QApplication& application);

} // namespace qv::app
