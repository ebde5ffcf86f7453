// make bench, the application row: how long the main window takes to show, and how late a
// 10 ms timer of the main thread fires while the window converts two files at once with
// progress every 100 ms (the event loop's lateness, which a user feels as a stuck window).
//
//   app-latency FILE1 FILE2 OUTPUT_FOLDER     prints "startup_ms p50_ms p99_ms max_ms samples"
#include <algorithm>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTimer>

#include "app/AppContext.h"
#include "app/MainWindow.h"
#include "app/tools/BenchWindow.h"
#include "platform/MainThread.h"

using namespace qv::app;

int main(int argc, char** argv)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    if (argc < 4) {
        std::fprintf(stderr, "usage: app-latency FILE1 FILE2 OUTPUT_FOLDER\n");
        return 2;
    }
    QApplication application(argc, argv);
    // Calls that workers hand to the main thread run from the event loop.
    qv::app::ServeMainThreadCalls(application);
    TAppContext context;
    UseBenchServices(context);
    TMainWindow window(context);
    window.show();
    QApplication::processEvents();
    const qint64 startup_ms = sinceStart.elapsed();

    context.OutputFolder = argv[3];
    for (int i = 1; i <= 2; ++i) {
        context.TargetCode = 102; // MP4 for phones: MPEG-4 + MP3
        context.PendingJob.Reset();
        context.PendingJob.SourceFile = argv[i];
        const TDialogSetup setup = SetUpDialog(context.TargetCode, context.OutputFolder, context.PendingJob);
        ConfirmChoices(PreselectedChoices(setup), setup, -1, context.OutputFolder, context.PendingJob,
                       context.encoderExists);
        if (window.AddSource(argv[i], true) != TMainWindow::TAddOutcome::aoAdded) {
            std::fprintf(stderr, "app-latency: cannot add %s\n", argv[i]);
            return 1;
        }
    }
    window.SimultaneousList()->setCurrentIndex(1); // two files at once
    window.Converter().SetProgressInterval(100);

    TLatenessMeter lateness;
    QObject::connect(&window, &TMainWindow::BatchEnded, &application, &QApplication::quit);
    QTimer::singleShot(0, &window, [&] {
        lateness.Start();
        window.StartOrResume();
    });
    application.exec();
    lateness.Stop();
    qv::app::StopServingMainThreadCalls();
    if (lateness.Samples() == 0)
        return 1;
    std::printf("%lld %.2f %.2f %.2f %zu\n", static_cast<long long>(startup_ms), lateness.At(0.5), lateness.At(0.99),
                lateness.Worst(), lateness.Samples());
    return 0;
}
