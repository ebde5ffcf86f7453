// The main window driven headless: adding, the list operations with the list model, and
// whole batches through the real component, with the services replaced.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include <QComboBox>
#include <QPlainTextEdit>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QSlider>
#include <QListWidget>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "app/AppContext.h"
#include "app/MainWindow.h"
#include "app/TargetChooser.h"
#include "app/OptionsDialog.h"
#include "appcore/settings/AppSettings.h"
#include "platform/IniFile.h"
#include "support/TestSupport.h"
#include "MainWindowFixture.h"

using namespace qv::app;
namespace fs = std::filesystem;
using namespace qv::test;


TEST(MainWindow, FirstStartCreatesTheSettingsAndShowsTheEmptyState)
{
    FreshSettings("MainFirstStart");
    fs::remove(SettingsFileName());
    MainWindow w;
    EXPECT_EQ(w.form->windowTitle(), QStringLiteral("Quorvex"));
    EXPECT_EQ(w.form->size(), TMainWindow::kFirstSize);
    EXPECT_EQ(w.form->minimumSize(), QSize(851, 626));
    EXPECT_GT(w.form->maximumWidth(), 851) << "the window can grow and be maximised";
    EXPECT_TRUE(fs::exists(SettingsFileName()));
    const std::string folder = qv::TIniFile(SettingsFileName()).ReadString("OutPath", "OutPath", "Error");
    EXPECT_EQ(folder, w.context.OutputFolder);
    EXPECT_TRUE(fs::is_directory(folder));
    for (const char* name : {"remove", "clear", "start", "pause", "stop"})
        EXPECT_FALSE(w.form->Tool(name)->isEnabled()) << name;
    EXPECT_TRUE(w.form->Tool("add")->isEnabled());
    EXPECT_FALSE(w.form->ListButtonActive(lbRemove));
    EXPECT_TRUE(w.form->ListButtonActive(lbUp));
    EXPECT_TRUE(w.form->ListButtonActive(lbDown));
    EXPECT_FALSE(w.form->ListButtonActive(lbClear));
    EXPECT_EQ(w.form->FollowUpList()->count(), 3);
    EXPECT_EQ(w.form->OverwriteList()->currentIndex(), 0);
    const QStringList headers = {"序号", "视频源文件", "源格式", "目标格式", "当前时间", "转换进度", "状态"};
    for (int column = 0; column < lcCount; ++column)
        EXPECT_EQ(w.form->FileList()->headerItem()->text(column), headers[column]);
}

// Whatever the window's size, the list takes the room and its progress and state columns
// show without scrolling; a long source shows the file's own name.
TEST(MainWindow, TheListGrowsWithTheWindowAndKeepsItsStateInView)
{
    FreshSettings("MainResize");
    MainWindow w;
    const std::string dir = qv::test::ScratchDir("MainResizeSources/a folder with a rather long name/and another one");
    ASSERT_EQ(w.Add(CopyOf("audio.wav", dir, "a recording with a long name of its own.wav"), 304),
              TMainWindow::TAddOutcome::aoAdded);
    w.form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.form.get()));
    QTreeWidget* list = w.form->FileList();
    int lastWidth = 0;
    for (const QSize size : {TMainWindow::kSmallest, TMainWindow::kFirstSize, QSize(1400, 900)}) {
        w.form->resize(size);
        QTest::qWait(20);
        SCOPED_TRACE(size.width());
        EXPECT_GT(list->width(), lastWidth) << "the list grows with the window";
        lastWidth = list->width();
        EXPECT_LE(list->geometry().right(), w.form->width()) << "inside the window";
        EXPECT_GE(list->columnWidth(lcSource), 120) << "room for a readable name, also at the smallest size";
        for (int column : {lcProgress, lcState}) {
            const QRect cell = list->visualRect(list->model()->index(0, column));
            EXPECT_GT(cell.width(), 0);
            EXPECT_LE(cell.right(), list->viewport()->width()) << "column " << column << " in view";
        }
    }
    EXPECT_EQ(list->topLevelItem(0)->toolTip(lcSource).toStdString(), dir + "/a recording with a long name of its own.wav");
}

TEST(MainWindow, ListOperationsKeepTheJobTableInRowOrder)
{
    FreshSettings("MainList");
    MainWindow w;
    const std::string dir = qv::test::ScratchDir("MainListSources");
    ASSERT_EQ(w.Add(CopyOf("audio.wav", dir, "a.wav"), 304), TMainWindow::TAddOutcome::aoAdded);
    ASSERT_EQ(w.Add(CopyOf("audio.wav", dir, "b.wav"), 304), TMainWindow::TAddOutcome::aoAdded);
    ASSERT_EQ(w.Add(CopyOf("stereo44.wav", dir, "c.wav"), 300), TMainWindow::TAddOutcome::aoAdded);
    ASSERT_EQ(w.Rows(), 3);
    EXPECT_EQ(w.form->Cell(2, lcNumber), QStringLiteral("3"));
    EXPECT_EQ(w.form->Cell(2, lcSourceFormat), QStringLiteral("WAV"));
    EXPECT_EQ(w.form->Cell(2, lcTargetFormat), QStringLiteral("WMA"));
    EXPECT_EQ(w.form->Cell(0, lcTime), QStringLiteral("0"));
    EXPECT_EQ(w.State(0), QStringLiteral("准备"));
    ASSERT_EQ(w.form->Jobs().Count(), 3);
    EXPECT_EQ(w.form->Jobs().Row(1).state, TRowState::rsReady);
    EXPECT_TRUE(w.form->Tool("start")->isEnabled());
    EXPECT_TRUE(w.form->Log()->toPlainText().contains(QStringLiteral("装入成功.")));

    // A source the probe cannot open: one message, no row.
    EXPECT_EQ(w.Add(qv::test::Fixture("not_media.mp4"), 304), TMainWindow::TAddOutcome::aoProbeFailed);
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_TRUE(w.messages[0].startsWith(QStringLiteral("无法识别的音频或视频文件！")));
    EXPECT_EQ(w.Rows(), 3);

    // Moving: the first row up and the last row down do nothing; a move swaps the records.
    QTreeWidget* list = w.form->FileList();
    list->setCurrentItem(list->topLevelItem(0));
    w.form->MoveSelectedRow(-1);
    EXPECT_TRUE(w.form->Cell(0, lcSource).endsWith("a.wav"));
    w.form->MoveSelectedRow(+1);
    EXPECT_TRUE(w.form->Cell(0, lcSource).endsWith("b.wav"));
    EXPECT_TRUE(w.form->Cell(1, lcSource).endsWith("a.wav"));
    EXPECT_EQ(w.form->Cell(1, lcNumber), QStringLiteral("2"));
    EXPECT_TRUE(w.form->Jobs().Row(1).input.FileName.ends_with("a.wav"));
    EXPECT_EQ(list->currentItem(), list->topLevelItem(1));
    list->setCurrentItem(list->topLevelItem(2));
    w.form->MoveSelectedRow(+1);
    EXPECT_TRUE(w.form->Cell(2, lcSource).endsWith("c.wav"));

    // Removing: the rows after it move up, with their records.
    list->setCurrentItem(list->topLevelItem(0));
    w.form->RemoveSelectedRow();
    ASSERT_EQ(w.Rows(), 2);
    EXPECT_TRUE(w.form->Jobs().Row(0).input.FileName.ends_with("a.wav"));
    EXPECT_EQ(w.form->Jobs().Count(), 2);
    EXPECT_EQ(w.form->Cell(1, lcNumber), QStringLiteral("2"));
    list->clearSelection();
    list->setCurrentItem(nullptr);
    w.form->RemoveSelectedRow();
    EXPECT_EQ(w.messages.back(), QStringLiteral("请先选择您需要删除的项目！"));

    w.form->ClearList();
    EXPECT_EQ(w.Rows(), 0);
    EXPECT_EQ(w.form->Jobs().Count(), 0);
    EXPECT_FALSE(w.form->Tool("start")->isEnabled());
}

TEST(MainWindow, ABatchConvertsEveryRowAndEndsWithTheFollowUp)
{
    FreshSettings("MainBatch");
    MainWindow w;
    const std::string dir = qv::test::ScratchDir("MainBatchSources");
    for (const char* name : {"one.wav", "two.wav", "three.wav"})
        ASSERT_EQ(w.Add(CopyOf("audio.wav", dir, name), 304), TMainWindow::TAddOutcome::aoAdded);
    w.form->FollowUpList()->setCurrentIndex(2);
    ASSERT_TRUE(w.RunBatch());
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(w.State(row), QStringLiteral("完成")) << row;
        EXPECT_EQ(w.form->Progress(row), 100);
    }
    int outputRow = 0;
    for (const char* name : {"one.mp3", "two.mp3", "three.mp3"}) {
        auto info = qv::test::Probe(w.context.OutputFolder + "/" + name);
        EXPECT_EQ(info.count("streams.stream.0.codec_name") ? info.at("streams.stream.0.codec_name") : "", "mp3");
        // At 100 % the time cell reads the output's length, to the nearest second.
        const long seconds = std::lround(qv::test::ToDouble(info["format.duration"]));
        EXPECT_EQ(w.form->Cell(outputRow++, lcTime), QStringLiteral("%1   (秒)").arg(seconds)) << name;
    }
    ASSERT_EQ(w.opened.size(), 1u) << "the output folder is opened once";
    EXPECT_EQ(w.opened[0].toStdString(), w.context.OutputFolder);
    EXPECT_TRUE(w.warnings.empty());
    EXPECT_TRUE(w.form->Tool("start")->isEnabled());
    EXPECT_FALSE(w.form->Tool("stop")->isEnabled());
    EXPECT_EQ(w.form->Converter().TasksCount(), 0);

    // A second start converts nothing again: every row is completed, and it says so.
    // (The encoder writes the same bytes again, so the files' times tell whether they were
    // written over.)
    std::map<std::string, fs::file_time_type> firstOutputs;
    for (const char* name : {"one.mp3", "two.mp3", "three.mp3"})
        firstOutputs[name] = fs::last_write_time(w.context.OutputFolder + "/" + name);
    w.messages.clear();
    w.form->StartOrResume();
    EXPECT_FALSE(w.form->BatchRunning());
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_TRUE(w.messages[0].contains(QStringLiteral("重新转换"))) << w.messages[0].toStdString();

    // "重新转换" on the second row: only it converts again, into a new name; the first
    // outputs stay as they were.
    QTreeWidget* list = w.form->FileList();
    list->setCurrentItem(list->topLevelItem(1));
    w.form->ReconvertSelectedRow();
    EXPECT_EQ(w.State(1), QStringLiteral("准备"));
    w.form->FollowUpList()->setCurrentIndex(1); // power off: through the replaced service
    ASSERT_TRUE(w.RunBatch());
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(w.State(row), QStringLiteral("完成")) << row;
    }
    for (const auto& [name, written] : firstOutputs) {
        EXPECT_TRUE(fs::last_write_time(w.context.OutputFolder + "/" + name) == written) << name << " written over";
    }
    EXPECT_EQ(qv::test::Probe(w.context.OutputFolder + "/two(New_1).mp3")["streams.stream.0.codec_name"], "mp3");
    for (const char* name : {"one(New_1).mp3", "three(New_1).mp3"})
        EXPECT_FALSE(fs::exists(w.context.OutputFolder + "/" + name)) << name;
    ASSERT_FALSE(w.notices.empty());
    EXPECT_EQ(w.notices.back().second, QStringLiteral("完成 1 个，失败 0 个，停止 0 个")) << "only the row this batch took";
    EXPECT_EQ(w.powerOffs, 1);
    EXPECT_TRUE(w.form->Log()->toPlainText().contains(QStringLiteral("关闭计算机的请求被系统拒绝")));
}

// A finished row's time cell reads the output's length to the nearest second (a video's
// last picture starts a frame before its end).
TEST(MainWindow, AFinishedRowsTimeIsTheOutputsLength)
{
    FreshSettings("MainTimeCell");
    MainWindow w;
    const std::string dir = qv::test::ScratchDir("MainTimeCellSources");
    ASSERT_EQ(w.Add(CopyOf("long_h264_aac.mkv", dir, "film.mkv"), 102), TMainWindow::TAddOutcome::aoAdded);
    ASSERT_EQ(w.Add(CopyOf("av_small_30fps.mp4", dir, "clip.mp4"), 102), TMainWindow::TAddOutcome::aoAdded);
    ASSERT_TRUE(w.RunBatch());
    for (int row = 0; row < 2; ++row) {
        ASSERT_EQ(w.State(row), QStringLiteral("完成"));
        const std::string output = w.form->Jobs().Row(row).output.FileName;
        const long seconds = std::lround(qv::test::ToDouble(qv::test::Probe(output)["format.duration"]));
        EXPECT_EQ(w.form->Cell(row, lcTime).toStdString(), QStringLiteral("%1   (秒)").arg(seconds).toStdString())
            << output;
    }
}

TEST(MainWindow, FailuresGetTheirOwnStateAndOneMessageEach)
{
    FreshSettings("MainFailures");
    MainWindow w;
    const std::string dir = qv::test::ScratchDir("MainFailureSources");
    // Video without sound for an audio-only target is refused when it is added, in
    // Chinese and by name.
    EXPECT_EQ(w.Add(CopyOf("video_only.avi", dir, "silent.avi"), 304), TMainWindow::TAddOutcome::aoNoSound);
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_TRUE(w.messages[0].contains(QStringLiteral("该文件没有音频，不能转换为音频格式"))) << w.messages[0].toStdString();
    EXPECT_TRUE(w.messages[0].contains(QStringLiteral("silent.avi")));
    EXPECT_EQ(w.Rows(), 0);
    // Files that had sound when added and lost it before the start: the tasks fail when
    // they run.
    const std::string silent1 = CopyOf("audio.wav", dir, "silent1.avi");
    const std::string silent2 = CopyOf("audio.wav", dir, "silent2.avi");
    ASSERT_EQ(w.Add(silent1, 304), TMainWindow::TAddOutcome::aoAdded);
    ASSERT_EQ(w.Add(CopyOf("audio.wav", dir, "good.wav"), 304), TMainWindow::TAddOutcome::aoAdded);
    ASSERT_EQ(w.Add(silent2, 304), TMainWindow::TAddOutcome::aoAdded);
    for (const std::string& file : {silent1, silent2})
        fs::copy_file(qv::test::Fixture("video_only.avi"), file, fs::copy_options::overwrite_existing);
    // A source that vanished before the start cannot start: marked, skipped.
    const std::string gone = CopyOf("audio.wav", dir, "gone.wav");
    ASSERT_EQ(w.Add(gone, 304), TMainWindow::TAddOutcome::aoAdded);
    fs::remove(gone);
    QTreeWidget* list = w.form->FileList();
    list->setCurrentItem(list->topLevelItem(0)); // the selected row failed: not "完成" at the end
    ASSERT_TRUE(w.RunBatch());
    EXPECT_EQ(w.State(0), QStringLiteral("失败"));
    EXPECT_EQ(w.State(1), QStringLiteral("完成"));
    EXPECT_EQ(w.State(2), QStringLiteral("失败"));
    EXPECT_EQ(w.State(3), QStringLiteral("失败"));
    // One box for the row that could not start, naming it; one per task that failed.
    ASSERT_EQ(w.warnings.size(), 3u);
    EXPECT_TRUE(w.warnings[0].contains(QStringLiteral("第4行 gone.wav"))) << w.warnings[0].toStdString();
    EXPECT_TRUE(w.warnings[0].contains(QStringLiteral("源文件打不开（"))) << w.warnings[0].toStdString();
    // Each failed task's box names its file and says why in Chinese; the log keeps the
    // engine's own text.
    EXPECT_EQ(w.warnings[1], QStringLiteral("第1行 silent1.avi 转换失败：源文件中没有可以转换为目标格式的音频或视频"));
    EXPECT_EQ(w.warnings[2], QStringLiteral("第3行 silent2.avi 转换失败：源文件中没有可以转换为目标格式的音频或视频"));
    EXPECT_TRUE(w.form->Log()->toPlainText().contains(QStringLiteral("gone.wav")));
    EXPECT_TRUE(w.form->Log()->toPlainText().contains(QStringLiteral("does not contain any stream")));
    EXPECT_TRUE(fs::exists(w.context.OutputFolder + "/good.mp3"));
}

TEST(MainWindow, PauseResumeAndStop)
{
    FreshSettings("MainPauseStop");
    MainWindow w;
    w.form->Converter().SetProgressInterval(100);
    const std::string dir = qv::test::ScratchDir("MainPauseSources");
    // Sources long enough that a row is seen converting however fast this machine is (the
    // 8 s fixture can end before its first progress report).
    const std::string source = dir + "/first.mkv";
    ASSERT_EQ(qv::test::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=40",
                             "-f", "lavfi", "-i", "sine=duration=40", "-c:v", "libx264", "-preset", "ultrafast",
                             "-c:a", "aac", source})
                  .exitCode,
              0);
    fs::copy_file(source, dir + "/second.mkv", fs::copy_options::overwrite_existing);
    ASSERT_EQ(w.Add(source, 102), TMainWindow::TAddOutcome::aoAdded);
    ASSERT_EQ(w.Add(dir + "/second.mkv", 102), TMainWindow::TAddOutcome::aoAdded);
    // "关机" after the batch: a batch the user stops does not end with it.
    w.form->FollowUpList()->setCurrentIndex(1);
    ASSERT_TRUE(w.RunBatch([&] {
        // Wait for the first row to convert, then pause: only converting rows change.
        ASSERT_TRUE(WaitFor([&] { return w.State(0) == QStringLiteral("转换中..."); }));
        w.form->PauseBatch();
        EXPECT_EQ(w.form->Request(), TBatchRequest::brPause);
        EXPECT_EQ(w.State(0), QStringLiteral("暂停"));
        EXPECT_EQ(w.State(1), QStringLiteral("准备"));
        EXPECT_TRUE(w.form->Tool("start")->isEnabled());
        EXPECT_FALSE(w.form->Tool("pause")->isEnabled());
        // A progress report still on its way when the pause came leaves the row paused.
        qv::TProgressInfo late;
        late.TaskIndex = 0;
        late.CurrentDuration = 1'000'000;
        late.TotalDuration = 8'000'000;
        w.form->Converter().OnProgress(&w.form->Converter(), &late);
        QTest::qWait(300);
        EXPECT_EQ(w.State(0), QStringLiteral("暂停"));
        w.form->StartOrResume(); // resume
        EXPECT_EQ(w.form->Request(), TBatchRequest::brNone);
        EXPECT_EQ(w.State(0), QStringLiteral("转换中...")) << "resumed at once, not at the next report";
        // Then stop: the converting row reads "停止", the waiting one keeps "准备".
        ASSERT_TRUE(WaitFor([&] { return w.State(0) == QStringLiteral("转换中..."); }));
        w.form->StopBatch();
    }));
    EXPECT_EQ(w.form->Request(), TBatchRequest::brStop);
    EXPECT_EQ(w.State(0), QStringLiteral("停止"));
    EXPECT_EQ(w.form->Jobs().Row(0).state, TRowState::rsStopped);
    EXPECT_EQ(w.State(1), QStringLiteral("准备"));
    EXPECT_EQ(qv::test::DecodeErrors(w.context.OutputFolder + "/first.mp4"), "") << "the stopped output is whole";
    EXPECT_FALSE(fs::exists(w.context.OutputFolder + "/second.mp4"));
    EXPECT_TRUE(w.warnings.empty());
    EXPECT_EQ(w.powerOffs, 0) << "a stopped batch runs no follow-up";
    // The same stop with "打开文件夹": nothing opened either.
    w.form->FollowUpList()->setCurrentIndex(2);
    ASSERT_TRUE(w.RunBatch([&] {
        ASSERT_TRUE(WaitFor([&] { return w.State(0) == QStringLiteral("转换中..."); }));
        w.form->StopBatch();
    }));
    EXPECT_EQ(w.State(0), QStringLiteral("停止"));
    EXPECT_TRUE(w.opened.empty());
    EXPECT_EQ(w.powerOffs, 0);
}

TEST(MainWindow, SeveralFilesInTheOrderChosenAndTheFolderOfTheStart)
{
    FreshSettings("MainSeveral");
    MainWindow w;
    const std::string dir = qv::test::ScratchDir("MainSeveralSources");
    const std::string first = CopyOf("audio.wav", dir, "first.wav");
    const std::string second = CopyOf("stereo44.wav", dir, "second.wav");
    const std::string movie = CopyOf("av_h264_aac.mp4", dir, "movie.mp4");
    // Through the chooser and the options dialog once for all files.
    auto choose = [&](int tab, int item) { w.AnswerChooser(tab, item); };
    choose(0, 0); // 300: WMA
    w.form->AddFiles({first, second});
    ASSERT_EQ(w.Rows(), 2);
    EXPECT_TRUE(w.form->Cell(0, lcSource).endsWith("first.wav")) << "in the order chosen";
    EXPECT_TRUE(w.form->Cell(1, lcSource).endsWith("second.wav"));
    EXPECT_TRUE(w.form->Jobs().Row(1).output.FileName.ends_with("/second.wma"));
    choose(2, 18); // 19: DVD; several files are named without the norm
    w.form->AddFiles({movie});
    ASSERT_EQ(w.Rows(), 3);
    EXPECT_TRUE(w.form->Jobs().Row(2).output.FileName.ends_with("/movie.mpg")) << w.form->Jobs().Row(2).output.FileName;
    EXPECT_EQ(w.form->Jobs().Row(2).output.TargetType, 3);

    // Rows added before the folder changed are written to the folder of the start.
    const std::string moved = qv::test::ScratchDir("MainSeveralOutput");
    w.context.chooseFolder = [&](QWidget*, const QString&, const std::string&) { return moved; };
    w.form->BrowseOutputFolder();
    ASSERT_TRUE(w.RunBatch());
    for (const char* name : {"second.wma", "first.wma", "movie.mpg"})
        EXPECT_TRUE(fs::exists(moved + "/" + name)) << name;
    // A row removed after the batch takes only its row and its record.
    QTreeWidget* list = w.form->FileList();
    list->setCurrentItem(list->topLevelItem(1));
    w.form->RemoveSelectedRow();
    EXPECT_EQ(w.Rows(), 2);
    EXPECT_TRUE(w.form->Jobs().Row(1).input.FileName.ends_with("movie.mp4"));
    EXPECT_EQ(w.form->Converter().TasksCount(), 0);
}

// The position bar pressed while the file is paused takes it to that place and leaves it
// paused there; pressed while it plays, it plays on from the new place.
TEST(MainWindowPlayer, ASeekWhilePausedStaysPausedAndASeekWhilePlayingPlaysOn)
{
    FreshSettings("PlayerSeek");
    MainWindow w;
    const std::string dir = qv::test::ScratchDir("PlayerSeekSources");
    ASSERT_EQ(w.Add(CopyOf("long_h264_aac.mkv", dir, "movie.mkv"), 102), TMainWindow::TAddOutcome::aoAdded);
    qv::TFFPlayer& player = w.form->Player();
    ASSERT_TRUE(WaitFor([&] { return player.Playing() && player.Position() >= 0; }, 20000)) << "the panel opens the row";
    w.form->PlayPreview();
    ASSERT_TRUE(WaitFor([&] { return player.Position() > 300'000; }, 20000));
    w.form->PausePreview();
    ASSERT_TRUE(player.Paused());

    QSlider* bar = w.form->PositionBar();
    auto pressBarAt = [&](int percent) {
        const QPoint at(bar->width() * percent / 100, bar->height() / 2);
        QTest::mousePress(bar, Qt::LeftButton, {}, at);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, at);
        return bar->value() * 100 / std::max(1, bar->maximum());
    };
    const int64_t length_us = 8'000'000;
    const int pausedAt = pressBarAt(70);
    ASSERT_TRUE(WaitFor([&] { return player.Position() > length_us * (pausedAt - 10) / 100; }, 20000))
        << "the place sought to is shown";
    const int64_t shown_us = player.Position();
    QTest::qWait(1000);
    EXPECT_TRUE(player.Paused()) << "a seek while paused does not start playback";
    EXPECT_LT(player.Position() - shown_us, 200'000) << "paused: the position stays where it was taken";

    w.form->PlayPreview();
    ASSERT_FALSE(player.Paused());
    const int playedFrom = pressBarAt(20);
    ASSERT_TRUE(WaitFor([&] { return player.Position() < length_us * (playedFrom + 10) / 100; }, 20000));
    const int64_t afterSeek_us = player.Position();
    EXPECT_FALSE(player.Paused()) << "a seek while playing plays on";
    EXPECT_TRUE(WaitFor([&] { return player.Position() > afterSeek_us + 300'000; }, 20000));
}
