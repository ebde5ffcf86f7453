// make bench, the list section: files added to the main window's list in one pass, as a
// drop or "添加多个视频文件" adds them (one chooser and options pass, the default target of
// the first tab), timed from the call until the rows show, with how late a 10 ms timer of
// the main thread fires meanwhile and how much the process grows per row.
//
//   list-add OUTPUT_FOLDER FILE...     prints "files rows wall_ms p50_ms p99_ms max_ms kib_per_row"
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include "app/AppContext.h"
#include "app/MainWindow.h"
#include "app/tools/BenchWindow.h"
#include "app/OptionsDialog.h"
#include "app/TargetChooser.h"
#include "platform/MainThread.h"

using namespace qv::app;

namespace {

// The process's resident memory now, in KiB.
long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: list-add OUTPUT_FOLDER FILE...\n");
        return 2;
    }
    QApplication application(argc, argv);
    qv::app::ServeMainThreadCalls(application);
    TAppContext context;
    UseBenchServices(context);
    std::vector<std::string> messages;
    context.information = [&](QWidget*, const QString& text, const QString&) { messages.push_back(text.toStdString()); };
    TMainWindow window(context);
    window.show();
    QApplication::processEvents();
    context.OutputFolder = argv[1];
    const std::vector<std::string> files(argv + 2, argv + argc);

    // The chooser, once it shows (the files are read first): the first tab's first target,
    // then "确定" in the options.
    std::function<void()> ok = [&] { // 确定 once the options dialog shows
        if (!window.Options().isVisible())
            return (void)QTimer::singleShot(5, &window.Options(), ok);
        window.Options().OkClick();
    };
    std::function<void()> answerChooser = [&] {
        QTimer::singleShot(5, &window.Chooser(), [&] {
            if (!window.Chooser().isVisible())
                return answerChooser();
            window.Chooser().PageControl()->setCurrentIndex(0);
            window.Chooser().List(0)->setCurrentRow(0);
            QTimer::singleShot(0, &window.Options(), ok);
            window.Chooser().NextClick();
        });
    };

    TLatenessMeter lateness;

    const long before_kib = ResidentKiB();
    qint64 wall_ms = 0;
    QTimer::singleShot(0, &window, [&] {
        lateness.Start();
        QElapsedTimer add;
        add.start();
        answerChooser();
        window.AddFiles(files);
        // The rows show once the event loop has drawn them.
        QApplication::processEvents();
        wall_ms = add.elapsed();
        lateness.Stop();
        application.quit();
    });
    application.exec();
    const int rows = window.FileList()->topLevelItemCount();
    const long grown_kib = ResidentKiB() - before_kib;
    qv::app::StopServingMainThreadCalls();
    for (const std::string& message : messages)
        std::fprintf(stderr, "list-add: message: %s\n", message.c_str());
    // Not one tick while adding: the loop never turned until the end.
    const double p50 = lateness.Samples() > 0 ? lateness.At(0.5) : static_cast<double>(wall_ms);
    const double p99 = lateness.Samples() > 0 ? lateness.At(0.99) : static_cast<double>(wall_ms);
    const double worst = lateness.Samples() > 0 ? lateness.Worst() : static_cast<double>(wall_ms);
    std::printf("%zu %d %lld %.2f %.2f %.2f %.1f\n", files.size(), rows, static_cast<long long>(wall_ms), p50, p99, worst,
                rows > 0 ? double(grown_kib) / rows : 0.0);
    return rows == static_cast<int>(files.size()) ? 0 : 1;
}
