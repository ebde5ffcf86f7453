// The main window driven headless with its services recorded instead of shown: the
// fixture the window tests share.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QComboBox>
#include <QTreeWidget>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QListWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "app/AppContext.h"
#include "app/MainWindow.h"
#include "app/TargetChooser.h"
#include "app/OptionsDialog.h"
#include "appcore/catalogue/JobMapping.h"
#include "support/TestSupport.h"

namespace qv::test {

using namespace qv::app;
namespace fs = std::filesystem;

// Runs action once the widget shows (a dialog the code under test opens in its own time),
// looking every 5 ms: a driver acts on a dialog only when a user could.
inline void WhenShown(QWidget& widget, std::function<void()> action, int after_ms = 0)
{
    QTimer::singleShot(after_ms, &widget, [&widget, action = std::move(action)]() mutable {
        if (!widget.isVisible())
            return WhenShown(widget, std::move(action), 5);
        action();
    });
}

// One window with its services recorded instead of shown.
struct MainWindow {
    TAppContext context;
    std::vector<QString> messages, warnings, opened, questions;
    int powerOffs = 0;
    bool confirmStop = true;
    // The power service: "take" and "release" of the sleep inhibitor in order, and the
    // sleep watch's callback as the window registered it.
    std::vector<std::string> sleepLock;
    bool inhibitorAvailable = true;
    std::function<void(bool)> sleepWatch;
    std::vector<std::pair<QString, QString>> notices;
    std::unique_ptr<TMainWindow> form;

    explicit MainWindow(const std::string& listSaveFile = std::string(), bool create = true)
    {
        context.UseSystemServices();
        context.information = [this](QWidget*, const QString& text, const QString&) { messages.push_back(text); };
        context.warning = [this](QWidget*, const QString& text, const QString&) { warnings.push_back(text); };
        context.shellOpen = [this](const QString& target) {
            opened.push_back(target);
            return true;
        };
        context.powerOff = [this] {
            ++powerOffs;
            return false;
        };
        context.chooseFolder = [](QWidget*, const QString&, const std::string&) { return std::string(); };
        context.confirm = [this](QWidget*, const QString& text, const QString&) {
            questions.push_back(text);
            return confirmStop;
        };
        context.inhibitSleep = [this] {
            if (inhibitorAvailable)
                sleepLock.push_back("take");
            return inhibitorAvailable;
        };
        context.releaseSleep = [this] { sleepLock.push_back("release"); };
        context.watchSleep = [this](std::function<void(bool)> callback) { sleepWatch = std::move(callback); };
        context.notify = [this](const QString& summary, const QString& body) { notices.emplace_back(summary, body); };
        context.ListSaveFile = listSaveFile;
        if (create)
            Create();
    }

    void Create()
    {
        form = std::make_unique<TMainWindow>(context);
        form->FollowUpList()->setCurrentIndex(0);
    }

    // Adds a file for a target as if the user pressed "确定" without changing anything.
    TMainWindow::TAddOutcome Add(const std::string& file, int code)
    {
        context.TargetCode = code;
        context.PendingJob.Reset();
        context.PendingJob.SourceFile = file;
        const TDialogSetup setup = SetUpDialog(code, context.OutputFolder, context.PendingJob);
        ConfirmChoices(PreselectedChoices(setup), setup, -1, context.OutputFolder, context.PendingJob, context.encoderExists);
        return form->AddSource(file, true);
    }

    // Answers the chooser's next showing with the target at item of tab, and the options
    // dialog after it with "确定".
    void AnswerChooser(int tab, int item, int after_ms = 0)
    {
        // The files are read first (the event loop turns meanwhile): wait for the chooser.
        WhenShown(form->Chooser(), [this, tab, item] {
            form->Chooser().PageControl()->setCurrentIndex(tab);
            form->Chooser().List(tab)->setCurrentRow(item);
            WhenShown(form->Options(), [this] { form->Options().OkClick(); });
            form->Chooser().NextClick();
        }, after_ms);
    }

    // Starts and waits for the end of the batch.
    bool RunBatch(const std::function<void()>& whileRunning = {})
    {
        QSignalSpy ended(form.get(), &TMainWindow::BatchEnded);
        form->StartOrResume();
        if (whileRunning)
            whileRunning();
        return ended.count() > 0 || ended.wait(120000);
    }

    QString State(int row) const { return form->Cell(row, lcState); }
    int Rows() const { return form->FileList()->topLevelItemCount(); }
};

// A fresh settings file and home folder per test.
inline void FreshSettings(const std::string& name)
{
    const std::string dir = qv::test::ScratchDir(name);
    ::setenv("HOME", (dir + "/home").c_str(), 1);
    fs::create_directories(dir + "/home");
    // The settings file is chosen once per process: later tests share the first's.
    ::setenv("QUORVEX_SETTINGS", (dir + "/system.ini").c_str(), 0);
}

// Runs the event loop until the condition holds; false after timeout_ms.
inline bool WaitFor(const std::function<bool()>& condition, int timeout_ms = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeout_ms)
            return false;
        QTest::qWait(10);
    }
    return true;
}

inline std::string CopyOf(const std::string& fixture, const std::string& dir, const std::string& name)
{
    const std::string target = dir + "/" + name;
    fs::copy_file(qv::test::Fixture(fixture), target, fs::copy_options::overwrite_existing);
    return target;
}

} // namespace qv::test
