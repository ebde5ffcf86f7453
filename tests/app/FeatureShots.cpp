// What the list's additions look like on the X display: the settings group with the
// number of files at once and the priority, the one message that lists the files a drop
// could not add, and the time left in the "当前时间" tooltip and the status bar while a
// batch runs. Each sight is saved as a PNG of what the screen shows there (tooltips and
// message boxes included); the run fails when a sight does not come.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLibraryInfo>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolTip>
#include <QTranslator>
#include <QTreeWidget>

#include "OnDisplay.h"
#include "app/AppContext.h"
#include "app/MainWindow.h"
#include "app/TargetChooser.h"
#include "app/OptionsDialog.h"
#include "appcore/settings/ListSave.h"

using namespace qv::app;
namespace fs = std::filesystem;
using qv::test::Check;
using qv::test::Pump;

namespace {

QString gFolder;

// The screen where the widget's window is, with whatever lies over it.
void Shot(QWidget& widget, const char* name, int extraHeight = 0)
{
    Pump(300);
    QWidget* window = widget.window();
    const QRect frame = window->frameGeometry();
    const QPixmap shot =
        window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height() + extraHeight);
    const QString file = gFolder + "/" + name + ".png";
    const bool ok = shot.save(file);
    std::printf("%s %s (%dx%d)\n", ok ? "saved" : "FAILED", qPrintable(file), shot.width(), shot.height());
    qv::test::gAllOk = qv::test::gAllOk && ok;
}

bool WaitFor(const std::function<bool()>& condition, int timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < timeout_ms)
        Pump(20);
    return condition();
}

void Copy(const std::string& from, const std::string& to)
{
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: feature_shots OUTPUT_FOLDER FIXTURE_FOLDER\n");
        return 2;
    }
    gFolder = QString::fromLocal8Bit(argv[1]);
    const std::string fixtures = argv[2];
    const std::string home = qv::test::FreshHome(gFolder.toStdString());

    QApplication application(argc, argv);
    QTranslator qtTexts;
    qv::test::InstallChineseQtTexts(qtTexts);
    ServeMainThreadCalls(application);

    TAppContext context;
    context.UseSystemServices();
    context.shellOpen = [](const QString&) { return true; };
    context.powerOff = [] { return false; };
    context.confirm = [](QWidget*, const QString&, const QString&) { return true; };
    context.ListSaveFile = home + "/filelist.sav";

    // 1. The settings group with the two lists.
    auto window = std::make_unique<TMainWindow>(context);
    window->show();
    window->SimultaneousList()->setCurrentIndex(1);
    Shot(*window, "feature-1-settings");

    // 2. A folder dropped: two media files, a broken one and a named pipe.
    const std::string folder = home + "/拖入的文件夹";
    fs::create_directories(folder + "/子文件夹");
    Copy(fixtures + "/long_h264_aac.mkv", folder + "/第一集.mkv");
    Copy(fixtures + "/audio.wav", folder + "/子文件夹/配乐.wav");
    Copy(fixtures + "/not_media.mp4", folder + "/坏文件.mp4");
    ::mkfifo((folder + "/管道.mp4").c_str(), 0600);
    bool messageShot = false;
    // The chooser, once the files are read and it shows: "MP3" (audio tab), then "确定"
    // in the options.
    std::function<void()> okWhenShown = [&] { // 确定 once the options dialog shows
        if (!window->Options().isVisible())
            return (void)QTimer::singleShot(5, &window->Options(), okWhenShown);
        window->Options().OkClick();
    };
    std::function<void()> answerChooser = [&] {
        TTargetChooser& chooser = window->Chooser();
        if (!chooser.isVisible())
            return (void)QTimer::singleShot(5, window.get(), answerChooser);
        chooser.PageControl()->setCurrentIndex(0);
        chooser.List(0)->setCurrentRow(4);
        QTimer::singleShot(0, &window->Options(), okWhenShown);
        chooser.NextClick();
    };
    QTimer::singleShot(0, window.get(), answerChooser);
    // The message box at the end of the drop.
    QTimer* poll = new QTimer(window.get());
    QObject::connect(poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || messageShot)
            return;
        messageShot = true;
        Check(box->text().contains(QStringLiteral("坏文件.mp4")) && box->text().contains(QStringLiteral("管道.mp4")),
              "the message names the broken file and the pipe");
        Shot(*box, "feature-2-drop-message");
        box->accept();
    });
    poll->start(100);
    window->AddDropped({folder});
    poll->stop();
    Check(messageShot, "one message for the files a drop could not add");
    Check(window->FileList()->topLevelItemCount() == 2, "two rows from the folder and its subfolder");
    Shot(*window, "feature-3-dropped-rows");

    // The context menu of two selected rows offers to join them.
    {
        QTreeWidget* rows = window->FileList();
        rows->topLevelItem(0)->setSelected(true);
        rows->topLevelItem(1)->setSelected(true);
        bool menuShot = false;
        QTimer::singleShot(400, window.get(), [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            bool offered = false;
            for (QAction* action : menu ? menu->actions() : QList<QAction*>()) {
                if (action->text() == QStringLiteral("合并为一个文件"))
                    offered = action->isEnabled();
            }
            Check(offered, "two selected rows can be joined");
            Shot(*window, "feature-5-join-menu");
            menuShot = true;
            if (menu)
                menu->close();
        });
        const QRect cell = rows->visualItemRect(rows->topLevelItem(1));
        emit rows->customContextMenuRequested(cell.center());
        Check(menuShot, "the menu was shown");
    }

    // 3. The time left: the rows read at the pace of the clock, so that a batch of a few
    // seconds shows an estimate. The list is taken from the save file as after a crash.
    window->SaveListNow();
    window.reset();
    std::vector<TSavedRow> rows;
    std::string why;
    Check(LoadFileList(context.ListSaveFile, rows, why) == TListLoad::llLoaded, "the list was saved");
    for (TSavedRow& row : rows)
        row.input.ExtOptions = "re=";
    SaveFileList(context.ListSaveFile, rows, why);
    window = std::make_unique<TMainWindow>(context);
    window->show();
    Check(window->FileList()->topLevelItemCount() == 2, "the saved list is offered again");
    window->Converter().SetProgressInterval(200);
    window->StartOrResume();
    QTreeWidget* list = window->FileList();
    const bool estimated = WaitFor(
        [&] {
            QTreeWidgetItem* item = list->topLevelItem(0);
            return window->BatchTimeLeftText().contains(QStringLiteral("约")) &&
                   item->toolTip(lcTime).contains(QStringLiteral("约"));
        },
        20000);
    Check(estimated, "an estimate in the status bar and the row's tooltip");
    QTreeWidgetItem* item = list->topLevelItem(0);
    const QRect cell = list->visualItemRect(item);
    const QPoint at = list->viewport()->mapToGlobal(QPoint(list->columnViewportPosition(lcTime) + 20, cell.center().y()));
    QToolTip::showText(at, item->toolTip(lcTime), list->viewport());
    Shot(*window, "feature-4-time-left");
    window->StopBatch();
    WaitFor([&] { return !window->BatchRunning(); }, 20000);
    Check(window->BatchTimeLeftText().isEmpty(), "the estimate is cleared at the end");
    window->close();
    window.reset();
    StopServingMainThreadCalls();
    return qv::test::gAllOk ? 0 : 1;
}
