// What the windows of the application share: the pending job being added, the chosen
// target, the output folder, and the services a window reaches outside itself (message
// boxes, the system shell), which tests replace.
//
// Threads: the main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QString>

#include "appcore/catalogue/JobMapping.h"

class QCoreApplication;
class QWidget;

namespace qv::app {

// Opens a file, folder or web address with the system's default program; false when
// there is none (no browser, no file manager).
using TShellOpen = std::function<bool(const QString& target)>;
// An information message box with the caption given.
using TInformation = std::function<void(QWidget* parent, const QString& text, const QString& caption)>;

struct TAppContext {
    TPendingJob PendingJob;
    int TargetCode = -1;
    std::string OutputFolder;
    // Where the file list is kept while it is edited, to be offered again after a crash;
    // empty: not kept.
    std::string ListSaveFile;

    TShellOpen shellOpen;
    // Opens target through shellOpen; when nothing can open it, says so in a message box
    // over parent. False then.
    bool Open(QWidget* parent, const QString& target) const;
    TInformation information;
    // A warning box (a failed task's text under the application title).
    TInformation warning;
    // "确定"/"取消" question; true for "确定".
    std::function<bool(QWidget* parent, const QString& text, const QString& caption)> confirm;
    // The open dialogs: one file (empty when cancelled), several files, a folder.
    std::function<std::string(QWidget* parent)> chooseFile;
    std::function<std::vector<std::string>(QWidget* parent)> chooseFiles;
    std::function<std::string(QWidget* parent, const QString& title, const std::string& start)> chooseFolder;
    // Plays a WAV file without waiting; nothing when it does not exist.
    std::function<void(const std::string& fileName)> playSound;
    // Asks the system to power off (not forced); false when it refuses.
    std::function<bool()> powerOff;
    // Keeps the computer from going to sleep while a batch runs (logind's "sleep:idle"
    // inhibitor, held until released); false when there is none to be had (no D-Bus, no
    // logind): the batch runs all the same.
    std::function<bool()> inhibitSleep;
    // Gives the inhibitor back; nothing when none is held.
    std::function<void()> releaseSleep;
    // Calls back with true when the system is about to sleep anyway and false once it has
    // woken up (logind's PrepareForSleep), on the main thread. An empty callback ends the
    // watch.
    std::function<void(std::function<void(bool sleeping)> callback)> watchSleep;
    // One desktop notification (freedesktop Notifications); nothing when there is no
    // notification service.
    std::function<void(const QString& summary, const QString& body)> notify;
    // The source's duration in microseconds, or -1 when it cannot be read.
    std::function<int64_t(const std::string& fileName)> sourceDuration_us;
    // Whether the media libraries have an encoder of that name.
    std::function<bool(const std::string& name)> encoderExists;

    // Fills the services with the real ones (message boxes, xdg-open, the libraries).
    void UseSystemServices();
};

// Whether a file name has one of the extensions the open dialogs offer as media.
bool IsMediaFileName(const std::string& name);

// Binds the platform dispatcher to the calling (main) thread and has the event loop run
// the calls workers hand to it; Unbind before the application object goes.
void ServeMainThreadCalls(QCoreApplication& application);
void StopServingMainThreadCalls();

} // namespace qv::app
