// A tour of the running application on the X display, as a person would see it: the main
// window empty, with three files, converting (progress bars moving) and done, under two
// skins; the player panel showing the selected file with snapshots in the four picture
// types; the chooser, the options dialog, the information dialog and the update window.
// Each sight is saved as a PNG of what the screen shows; the run fails when a sight comes
// out blank or the batch does not end with every row "完成".
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QLibraryInfo>
#include <QLocale>
#include <QScreen>
#include <QSlider>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <QTreeWidget>

#include "OnDisplay.h"
#include "app/AppContext.h"
#include "app/MainWindow.h"
#include "app/UpdateDialog.h"
#include "app/TargetChooser.h"
#include "app/OptionsDialog.h"
#include "app/MediaInfoDialog.h"
#include "appcore/info/MediaInfo.h"
#include "appcore/snapshot/Snapshot.h"
#include "platform/MainThread.h"

using namespace qv::app;
namespace fs = std::filesystem;
using qv::test::Check;
using qv::test::Pump;

namespace {

QString gFolder;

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

void Shot(QWidget& window, const char* name)
{
    QPixmap shot;
    QElapsedTimer waited;
    waited.start();
    do {
        Pump(50);
        shot = window.screen()->grabWindow(window.winId());
    } while (Distinct(shot.toImage()) < 100 && waited.elapsed() < 10000);
    const QString file = gFolder + "/" + name + ".png";
    const bool ok = shot.save(file) && Distinct(shot.toImage()) >= 100;
    std::printf("%s %s (%dx%d)\n", ok ? "saved" : "BLANK", qPrintable(file), shot.width(), shot.height());
    qv::test::gAllOk = qv::test::gAllOk && ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: app_tour OUTPUT_FOLDER FIXTURE_FOLDER\n");
        return 2;
    }
    gFolder = QString::fromLocal8Bit(argv[1]);
    const std::string fixtures = argv[2];
    const std::string home = qv::test::FreshHome(gFolder.toStdString());

    QApplication application(argc, argv);
    QTranslator qtTexts;
    qv::test::InstallChineseQtTexts(qtTexts);
    // Calls that workers hand to the main thread run from the event loop.
    qv::app::ServeMainThreadCalls(application);

    TAppContext context;
    context.UseSystemServices();
    std::vector<QString> opened;
    context.shellOpen = [&](const QString& target) {
        opened.push_back(target);
        return true;
    };
    context.powerOff = [] { return false; };
    TMainWindow window(context);
    window.show();
    Shot(window, "1-main-empty");

    // Three real files, added as "确定" on the preselected choices would: MP4 for phones.
    const std::string sources = home + "/视频";
    fs::create_directories(sources);
    int code = 102;
    for (const char* name : {"long_h264_aac.mkv", "av_mpeg4_mp3.avi", "av_vp8_vorbis.webm"}) {
        const std::string source = sources + "/" + name;
        fs::copy_file(fixtures + "/" + name, source, fs::copy_options::overwrite_existing);
        context.TargetCode = code;
        context.PendingJob.Reset();
        context.PendingJob.SourceFile = source;
        const TDialogSetup setup = SetUpDialog(code, context.OutputFolder, context.PendingJob);
        ConfirmChoices(PreselectedChoices(setup), setup, -1, context.OutputFolder, context.PendingJob,
                       context.encoderExists);
        Check(window.AddSource(source, true) == TMainWindow::TAddOutcome::aoAdded, name);
    }
    window.FileList()->setCurrentItem(window.FileList()->topLevelItem(0));
    Pump(1500); // the panel opens the selected file and shows its first picture
    Shot(window, "2-main-three-rows-preview");

    // The panel: play a moment, seek with the bar, pause, and a snapshot of each type.
    window.PlayPreview();
    Pump(800);
    window.PositionBar()->setValue(window.PositionBar()->maximum() / 2);
    window.PausePreview();
    Pump(500);
    for (const TPictureTypeInfo& info : PictureTypes()) {
        const char* type = info.name;
        window.ChoosePictureType(info.type);
        const std::string file = NextSnapshotName(SnapshotFolder(), window.PreviewFile(), info.type);
        window.TakeSnapshot();
        Check(window.StatusText().startsWith(QStringLiteral("已经为您捕获视频快照")), type);
        // The file decodes (with the ffmpeg program) to the picture on screen.
        qv::TBitmap& frame = window.Player().CurrentFrame();
        QProcess decoder;
        decoder.start("ffmpeg", {"-v", "error", "-i", QString::fromStdString(file), "-frames:v", "1", "-vf",
                                 "format=bgr24", "-f", "rawvideo", "-"});
        decoder.waitForFinished(30000);
        const QByteArray pixels = decoder.readAllStandardOutput();
        const int width = frame.Width(), height = frame.Height();
        bool same = decoder.exitCode() == 0 && pixels.size() == width * height * 3 && width > 0;
        double difference = 0;
        if (same) {
            for (int y = 0; y < height; ++y) {
                const uint8_t* row = frame.ScanLine(y);
                for (int x = 0; x < width * 3; ++x)
                    difference += std::abs(int(row[x]) - int(uint8_t(pixels[y * width * 3 + x])));
            }
            difference /= double(width) * height * 3;
        }
        std::printf("%s: %s, %dx%d, mean difference %.2f\n", type, file.c_str(), width, height, difference);
        Check(same && difference < 8.0, "the snapshot decodes to the picture on screen");
    }
    Shot(window, "3-main-after-snapshots");

    // A dialog opened over the paused picture and closed again: the picture comes back
    // whole (no black rectangle where the dialog was).
    {
        QWidget* host = window.findChild<QWidget*>(QStringLiteral("playerHost"));
        const QRect area(host->mapToGlobal(QPoint(0, 0)), host->size());
        TMediaInfoTexts covering;
        ReadMediaInfo(window.Converter().Probe(), sources + "/long_h264_aac.mkv", covering);
        window.InfoDialog().SetTexts(covering);
        window.InfoDialog().show();
        window.InfoDialog().move(area.topLeft() - QPoint(20, 20));
        Pump(800);
        window.InfoDialog().hide();
        Pump(800);
        const QImage uncovered =
            window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
        int black = 0;
        for (int y = 0; y < uncovered.height(); ++y)
            for (int x = 0; x < uncovered.width(); ++x)
                black += qGray(uncovered.pixel(x, y)) < 16 ? 1 : 0;
        const double blackShare = double(black) / std::max(1, uncovered.width() * uncovered.height());
        std::printf("picture after a dialog over it: %.0f %% black\n", blackShare * 100);
        uncovered.save(gFolder + "/3b-picture-after-a-dialog.png");
        Check(blackShare < 0.45, "the picture is drawn again where the dialog was");
    }

    // The batch: progress bars while it runs, then every row done.
    window.Converter().SetProgressInterval(100);
    bool ended = false;
    QObject::connect(&window, &TMainWindow::BatchEnded, [&] { ended = true; });
    window.StartOrResume();
    bool sawProgress = false;
    QElapsedTimer timer;
    timer.start();
    while (!ended && timer.elapsed() < 120000) {
        Pump(50);
        for (int row = 0; row < 3 && !sawProgress; ++row) {
            const int progress = window.Progress(row);
            if (progress > 5 && progress < 95) {
                sawProgress = true;
                Shot(window, "4-main-converting");
            }
        }
    }
    Check(ended, "the batch ended");
    Check(sawProgress, "a progress bar was seen moving");
    for (int row = 0; row < 3; ++row)
        Check(window.Cell(row, lcState) == QStringLiteral("完成"), "row done");
    Shot(window, "5-main-done");

    window.ChooseSkin("skin2");
    Shot(window, "6-skin-msn");
    window.ChooseSkin("skin7");
    Shot(window, "7-skin-deepblue");

    // The other windows.
    context.PendingJob.SourceFile = sources + "/long_h264_aac.mkv";
    window.Chooser().show();
    Shot(window.Chooser(), "8-chooser");
    window.Chooser().hide();
    context.TargetCode = 300;
    window.Options().show();
    Shot(window.Options(), "9-options-300");
    window.Options().hide();
    TMediaInfoTexts texts;
    ReadMediaInfo(window.Converter().Probe(), sources + "/long_h264_aac.mkv", texts);
    window.InfoDialog().SetTexts(texts);
    window.InfoDialog().show();
    Shot(window.InfoDialog(), "10-information");
    window.InfoDialog().hide();
    window.UpdateDialog().show();
    Shot(window.UpdateDialog(), "11-update");
    window.UpdateDialog().hide();

    window.close();
    qv::app::StopServingMainThreadCalls();
    std::printf("%s\n", qv::test::gAllOk ? "tour passed" : "tour FAILED");
    return qv::test::gAllOk ? 0 : 1;
}
