// What the programs that show the application on the X display share: a fresh home with
// its own settings file, Qt's own texts in Chinese, and running the event loop a while.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QLibraryInfo>
#include <QLocale>
#include <QThread>
#include <QTranslator>

namespace qv::test {

// folder/home, emptied, as HOME with its own system.ini; the sound goes nowhere.
inline std::string FreshHome(const std::string& folder)
{
    const std::string home = folder + "/home";
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("QUORVEX_SETTINGS", (home + "/system.ini").c_str(), 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    return home;
}

// Message box buttons read "确定" and "取消", as in the program.
inline void InstallChineseQtTexts(QTranslator& texts)
{
    if (texts.load(QLocale(QLocale::Chinese, QLocale::China), "qtbase", "_",
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&texts);
}

inline void Pump(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

// Whether every check and sight so far came out right: the program's exit status.
inline bool gAllOk = true;

inline void Check(bool condition, const char* what)
{
    std::printf("%s: %s\n", condition ? "ok" : "FAILED", what);
    gAllOk = gAllOk && condition;
}

} // namespace qv::test
