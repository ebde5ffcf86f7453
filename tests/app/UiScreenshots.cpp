// Shows the chooser and the options dialog (targets 300 and 4) on the X display and saves
// what the screen shows of each window as a PNG, for a person to look at. Fails when a
// picture comes out blank.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QImage>
#include <QLibraryInfo>
#include <QPixmap>
#include <QScreen>
#include <QTranslator>

#include <cstdio>

#include "app/AppContext.h"
#include "app/TargetChooser.h"
#include "app/OptionsDialog.h"

using namespace qv::app;

namespace {

// Distinct pixels against the top-left one, sampled on a grid (up to 100).
int Distinct(const QImage& image)
{
    int distinct = 0;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height() && distinct < 100; y += 7) {
        for (int x = 0; x < image.width() && distinct < 100; x += 7)
            distinct += image.pixel(x, y) != first ? 1 : 0;
    }
    return distinct;
}

bool Save(QWidget& window, const QString& file)
{
    // Until the server has painted it: a busy machine may take a while to map the window.
    QElapsedTimer waited;
    waited.start();
    QPixmap shot;
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
        shot = window.screen()->grabWindow(window.winId());
    } while (Distinct(shot.toImage()) < 100 && waited.elapsed() < 10000);
    std::printf("%s: %dx%d\n", qPrintable(file), shot.width(), shot.height());
    return shot.save(file) && Distinct(shot.toImage()) >= 100;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(folder);
    TAppContext context;
    context.UseSystemServices();
    context.OutputFolder = QDir::homePath().toStdString() + "/Video_Directory";
    context.PendingJob.SourceFile = "/home/user/视频/假期.mp4";
    TOptionsDialog options(context);
    TTargetChooser chooser(context, options);
    bool ok = true;

    chooser.show();
    ok = Save(chooser, folder + "/chooser.png") && ok;
    chooser.hide();

    for (int code : {300, 4}) {
        context.TargetCode = code;
        options.show();
        ok = Save(options, folder + QStringLiteral("/options_%1.png").arg(code)) && ok;
        options.hide();
    }
    return ok ? 0 : 1;
}
