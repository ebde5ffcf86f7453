// The main window's list kept across a crash, adding by drag and drop (pipes refused on
// every way in), the two settings lists, and what a batch asks of the system: the sleep
// inhibitor, the pause while the system sleeps, one notification, the time left, closing
// in the middle, and two rows writing one file.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include <gtest/gtest.h>

#include "appcore/batch/TimeLeft.h"
#include "appcore/catalogue/JobRecords.h"
#include "appcore/settings/AppSettings.h"
#include "appcore/settings/ListSave.h"
#include "platform/IniFile.h"
#include "MainWindowFixture.h"

using namespace qv::app;
using namespace qv::test;
namespace fs = std::filesystem;

namespace {

// A named socket at path, bound and left open for the test's life.
int MakeSocket(const std::string& path)
{
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// Drops the paths on the list as a file manager would.
void Drop(TMainWindow& form, const std::vector<std::string>& paths)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const std::string& path : paths)
        urls << QUrl::fromLocalFile(QString::fromStdString(path));
    data.setUrls(urls);
    QWidget* viewport = form.FileList()->viewport();
    const QPointF at(20, 20);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);
}

std::vector<std::string> SourcesInRowOrder(const TMainWindow& form)
{
    std::vector<std::string> sources;
    for (int row = 0; row < form.FileList()->topLevelItemCount(); ++row)
        sources.push_back(form.Cell(row, lcSource).toStdString());
    return sources;
}

std::vector<std::string> SavedSources(const std::string& file)
{
    std::vector<TSavedRow> rows;
    std::string why;
    EXPECT_EQ(LoadFileList(file, rows, why), TListLoad::llLoaded) << why;
    std::vector<std::string> sources;
    for (const TSavedRow& row : rows)
        sources.push_back(row.input.FileName);
    return sources;
}

} // namespace

TEST(MainWindowAdding, ADropGoesThroughOneChooserPassAndListsWhatCannotBeAddedOnce)
{
    FreshSettings("DropAdd");
    MainWindow w;
    const std::string dir = ScratchDir("DropAddSources");
    fs::create_directories(dir + "/folder/deeper");
    CopyOf("audio.wav", dir, "single.wav");
    CopyOf("audio.wav", dir + "/folder", "b.wav");
    CopyOf("stereo44.wav", dir + "/folder/deeper", "c.wav");
    CopyOf("audio.wav", dir + "/folder/deeper", "d.OPUS"); // a name the open dialog's filter predates
    CopyOf("not_media.mp4", dir + "/folder", "broken.mp4");
    CopyOf("video_only.avi", dir + "/folder", "silent.avi"); // nothing for an audio target
    std::ofstream(dir + "/folder/notes.txt") << "not a media file\n";
    ASSERT_EQ(::mkfifo((dir + "/folder/pipe.wav").c_str(), 0600), 0);
    const int socket = MakeSocket(dir + "/sock.mp3");
    ASSERT_GE(socket, 0);

    QSignalSpy chooserPasses(&w.form->Chooser(), &QDialog::finished);
    Drop(*w.form, {dir + "/single.wav", dir + "/folder", dir + "/sock.mp3"});
    w.AnswerChooser(0, 0); // 300: WMA, once the chooser the drop opens is up
    ASSERT_TRUE(WaitFor([&] { return !w.messages.empty(); }, 30000));
    ::close(socket);
    EXPECT_EQ(chooserPasses.count(), 1);
    // The folder walked with its subfolder; the text file is not looked at.
    std::vector<std::string> rows = SourcesInRowOrder(*w.form);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{dir + "/folder/b.wav", dir + "/folder/deeper/c.wav",
                                              dir + "/folder/deeper/d.OPUS", dir + "/single.wav"}));
    ASSERT_EQ(w.messages.size(), 1u) << "one message for every file that was not added";
    const QString& message = w.messages[0];
    EXPECT_TRUE(message.contains(QStringLiteral("以下4个文件无法添加"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("broken.mp4（无法识别的音频或视频文件）")));
    EXPECT_TRUE(message.contains(QStringLiteral("silent.avi（该文件没有音频，不能转换为音频格式）")));
    EXPECT_TRUE(message.contains(QStringLiteral("pipe.wav（命名管道或套接字")));
    EXPECT_TRUE(message.contains(QStringLiteral("sock.mp3（命名管道或套接字")));
    EXPECT_FALSE(message.contains(QStringLiteral("notes.txt")));

    // While a batch of the rows just added runs, a drag onto the list is refused; before and
    // after it, the same drag is taken.
    auto dragIsTaken = [&] {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir + "/single.wav"))});
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w.form->FileList()->viewport(), &enter);
        return enter.isAccepted();
    };
    EXPECT_TRUE(dragIsTaken());
    const int rowCount = w.Rows();
    bool takenWhileRunning = true;
    ASSERT_TRUE(w.RunBatch([&] { takenWhileRunning = dragIsTaken(); }));
    EXPECT_FALSE(takenWhileRunning);
    EXPECT_EQ(w.Rows(), rowCount);
    EXPECT_TRUE(dragIsTaken());
}

// 下一步, then 取消 in the options dialog back to the chooser, another target, and so on:
// the file is added once, under the target chosen last.
TEST(MainWindowAdding, GoingBackFromTheOptionsAddsTheFileUnderTheTargetChosenLast)
{
    FreshSettings("GoingBack");
    MainWindow w;
    const std::string dir = ScratchDir("GoingBackSources");
    const std::string source = CopyOf("audio.wav", dir, "tone.wav");
    const int kBacks = 3;
    int backs = 0;
    std::function<void()> answer = [&] {
        TTargetChooser& chooser = w.form->Chooser();
        // Tabs 1, 2, 3 and back, the last time tab 4's "MP3音频格式".
        const int tab = backs < kBacks ? backs : 3;
        chooser.PageControl()->setCurrentIndex(tab);
        chooser.List(tab)->setCurrentRow(0);
        WhenShown(w.form->Options(), [&] {
            if (backs == kBacks) {
                w.form->Options().OkClick();
                return;
            }
            ++backs;
            w.form->Options().reject();
            WhenShown(chooser, answer);
        });
        chooser.NextClick();
    };
    WhenShown(w.form->Chooser(), answer);
    w.form->AddFiles({source});
    EXPECT_EQ(backs, kBacks);
    ASSERT_EQ(w.Rows(), 1) << "the file is not lost on the way back";
    EXPECT_EQ(w.form->Cell(0, lcTargetFormat), QStringLiteral("MP3"));
    EXPECT_EQ(ExtensionOf(w.form->Jobs().Row(0).output.FileName), ".mp3");
    EXPECT_FALSE(w.form->Chooser().isVisible());
    EXPECT_TRUE(w.messages.empty());
}

// "添加文件夹": the chosen folder's media files, its subfolders' too, through one chooser
// pass, with one message for what cannot be added; a folder without any says so.
TEST(MainWindowAdding, AFolderFromTheAddMenuAddsItsMediaFiles)
{
    FreshSettings("FolderAdd");
    MainWindow w;
    const std::string dir = ScratchDir("FolderAddSources");
    fs::create_directories(dir + "/music/live");
    fs::create_directories(dir + "/empty");
    CopyOf("audio.wav", dir + "/music", "a.wav");
    CopyOf("stereo44.wav", dir + "/music/live", "b.wav");
    CopyOf("not_media.mp4", dir + "/music", "broken.mp4");
    std::ofstream(dir + "/music/cover.txt") << "not media\n";
    std::string chosen = dir + "/music";
    w.context.chooseFolder = [&](QWidget*, const QString&, const std::string&) { return chosen; };
    QSignalSpy chooserPasses(&w.form->Chooser(), &QDialog::finished);
    w.AnswerChooser(0, 0);
    w.form->AddFolder();
    EXPECT_EQ(chooserPasses.count(), 1);
    EXPECT_EQ(SourcesInRowOrder(*w.form), (std::vector<std::string>{dir + "/music/a.wav", dir + "/music/live/b.wav"}));
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_TRUE(w.messages[0].contains(QStringLiteral("broken.mp4（无法识别的音频或视频文件）"))) << w.messages[0].toStdString();

    chosen = dir + "/empty";
    w.form->AddFolder();
    EXPECT_EQ(chooserPasses.count(), 1);
    ASSERT_EQ(w.messages.size(), 2u);
    EXPECT_EQ(w.messages[1], QStringLiteral("所选文件夹中没有可以转换的视频音频文件！"));
    chosen.clear(); // cancelled: nothing happens
    w.form->AddFolder();
    EXPECT_EQ(w.messages.size(), 2u);
    EXPECT_EQ(w.Rows(), 2);
}

TEST(MainWindowAdding, TheWindowAnswersWhileFilesAreReadAndAClosedWindowAddsNothing)
{
    FreshSettings("ReadingAdd");
    MainWindow w;
    const std::string dir = ScratchDir("ReadingAddSources");
    std::vector<std::string> files;
    for (int i = 0; i < 40; ++i)
        files.push_back(CopyOf(i % 2 ? "audio.wav" : "av_h264_aac.mp4", dir, "f" + std::to_string(i) + (i % 2 ? ".wav" : ".mp4")));
    // A call queued before the add runs while the files are read: before the chooser
    // shows, with adding and starting off.
    bool ranWhileReading = false, addOff = false, startOff = false;
    QTimer::singleShot(0, w.form.get(), [&] {
        ranWhileReading = !w.form->Chooser().isVisible() && w.Rows() == 0;
        addOff = !w.form->Tool("add")->isEnabled();
        startOff = !w.form->Tool("start")->isEnabled();
    });
    w.AnswerChooser(0, 0);
    w.form->AddFiles(files);
    EXPECT_TRUE(ranWhileReading);
    EXPECT_TRUE(addOff);
    EXPECT_TRUE(startOff);
    ASSERT_EQ(SourcesInRowOrder(*w.form), files);
    EXPECT_TRUE(w.form->Tool("add")->isEnabled());
    EXPECT_TRUE(w.form->Tool("start")->isEnabled());
    EXPECT_TRUE(w.messages.empty());

    // Closed while the next files are read: no chooser, no rows, no message.
    QSignalSpy chooserPasses(&w.form->Chooser(), &QDialog::finished);
    QTimer::singleShot(0, w.form.get(), [&] { w.form->close(); });
    w.form->AddFiles(files);
    EXPECT_EQ(chooserPasses.count(), 0);
    EXPECT_EQ(w.Rows(), static_cast<int>(files.size()));
    EXPECT_TRUE(w.messages.empty());
}

TEST(MainWindowAdding, OutputsAreNamedByTheTemplateAndKeepTheSourceTree)
{
    FreshSettings("NamedOutputs");
    const std::string dir = ScratchDir("NamedOutputsSources");
    fs::create_directories(dir + "/music/live");
    CopyOf("audio.wav", dir + "/music", "a.wav");
    CopyOf("audio.wav", dir + "/music/live", "b.wav");
    CopyOf("audio.wav", dir + "/music/live", "a.wav"); // the same name one folder down
    {
        MainWindow w;
        // A template that makes no names is refused with the reason; the last good one stays.
        for (const char* wrong : {"{name}_{title}", "sub/{name}", "{name"}) {
            w.form->NameTemplateList()->setCurrentText(QString::fromUtf8(wrong));
            w.form->TakeNameTemplate();
            EXPECT_EQ(w.form->Naming().nameTemplate, "{name}") << wrong;
            EXPECT_EQ(w.form->NameTemplateList()->currentText(), QStringLiteral("{name}"));
        }
        ASSERT_EQ(w.messages.size(), 3u);
        EXPECT_TRUE(w.messages[0].contains(QStringLiteral("{title}"))) << w.messages[0].toStdString();
        w.messages.clear();
        w.form->NameTemplateList()->setCurrentText(QStringLiteral("{name}_{target}"));
        w.form->TakeNameTemplate();
        w.form->KeepTreeBox()->setChecked(true);
    }
    // Kept for the next start.
    MainWindow w;
    EXPECT_EQ(w.form->Naming().nameTemplate, "{name}_{target}");
    EXPECT_TRUE(w.form->Naming().keepTree);
    std::string chosen = dir + "/music";
    w.context.chooseFolder = [&](QWidget*, const QString&, const std::string&) { return chosen; };
    w.AnswerChooser(0, 4); // 标准MP3格式音频
    w.form->AddFolder();
    ASSERT_EQ(w.Rows(), 3);
    ASSERT_TRUE(w.RunBatch());
    const std::string out = w.context.OutputFolder;
    for (const std::string name : {"a_标准MP3格式音频.mp3", "live/a_标准MP3格式音频.mp3", "live/b_标准MP3格式音频.mp3"}) {
        const auto info = qv::test::Probe(out + "/" + name);
        EXPECT_EQ(info.count("streams.stream.0.codec_name") ? info.at("streams.stream.0.codec_name") : "", "mp3") << name;
    }

    // The tree off: the same sources side by side in the output folder, kept apart by the
    // collision rule.
    w.form->KeepTreeBox()->setChecked(false);
    w.form->ClearList();
    w.AnswerChooser(0, 4);
    w.form->AddFolder();
    ASSERT_EQ(w.Rows(), 3);
    std::vector<std::string> outputs;
    for (const TJobRow& row : w.form->Jobs().Rows()) {
        EXPECT_TRUE(row.subfolder.empty());
        outputs.push_back(row.output.FileName.substr(out.size() + 1));
    }
    EXPECT_EQ(outputs, (std::vector<std::string>{"a_标准MP3格式音频(New_1).mp3", "a_标准MP3格式音频(New_2).mp3",
                                                 "b_标准MP3格式音频.mp3"}));
}

TEST(MainWindowJoin, SelectedRowsBecomeOneOutputOfTheirSourcesOneAfterAnother)
{
    FreshSettings("JoinRows");
    const std::string dir = ScratchDir("JoinRowsSources");
    const std::string saved = dir + "/list.sav";
    MainWindow w(saved);
    const std::string a = CopyOf("av_h264_aac.mkv", dir, "a.mkv");     // 320x240, 25 fps, 3 s
    const std::string b = CopyOf("audio.wav", dir, "b.wav");           // sound only
    const std::string c = CopyOf("av_small_30fps.mp4", dir, "c.mp4");  // 176x144, 30 fps, mono 22 kHz, 2 s
    for (const std::string& file : {a, b, c})
        ASSERT_EQ(w.Add(file, 102), TMainWindow::TAddOutcome::aoAdded) << file;
    QTreeWidget* list = w.form->FileList();
    auto select = [&](std::initializer_list<int> rows) {
        list->clearSelection();
        for (const int row : rows)
            list->topLevelItem(row)->setSelected(true);
    };
    // Pictures and sound alone do not make one file: nothing changes, and the reason is told.
    select({0, 1});
    w.form->JoinSelectedRows();
    EXPECT_EQ(w.Rows(), 3);
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_TRUE(w.messages[0].contains(QStringLiteral("有的文件有视频画面，有的没有"))) << w.messages[0].toStdString();

    select({0, 2});
    w.form->JoinSelectedRows();
    ASSERT_EQ(w.Rows(), 2);
    const TJobRow& joined = w.form->Jobs().Row(0);
    EXPECT_EQ(TJobList::Sources(joined), (std::vector<std::string>{a, c}));
    const std::string size = joined.output.FrameSize; // the first row's options
    ASSERT_FALSE(size.empty());
    EXPECT_TRUE(w.form->Cell(0, lcSource).endsWith(QStringLiteral("a.mkv 等2个文件")));
    EXPECT_EQ(w.form->Cell(1, lcSource).toStdString(), b);
    EXPECT_EQ(w.form->Cell(1, lcNumber), QStringLiteral("2"));
    QTest::qWait(0);
    std::vector<TSavedRow> rows;
    std::string why;
    ASSERT_EQ(LoadFileList(saved, rows, why), TListLoad::llLoaded) << why;
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(rows[0].joined.size(), 1u);
    EXPECT_EQ(rows[0].joined[0].FileName, c);

    ASSERT_TRUE(w.RunBatch());
    EXPECT_EQ(w.State(0), QStringLiteral("完成"));
    EXPECT_EQ(w.form->Progress(0), 100);
    const std::string output = joined.output.FileName;
    auto info = qv::test::Probe(output);
    EXPECT_NEAR(qv::test::ToDouble(info["format.duration"]), 5.0, 0.35) << output;
    // The first row's box, with the first source's picture fitted inside it unstretched.
    int boxWidth = 0, boxHeight = 0;
    ASSERT_EQ(std::sscanf(size.c_str(), "%dx%d", &boxWidth, &boxHeight), 2) << size;
    const int width = std::atoi(info["streams.stream.0.width"].c_str());
    const int height = std::atoi(info["streams.stream.0.height"].c_str());
    EXPECT_TRUE(width <= boxWidth && height <= boxHeight && (width == boxWidth || height == boxHeight))
        << width << "x" << height << " in " << size;
    EXPECT_NEAR(double(width) / std::max(height, 1), 320.0 / 240.0, 0.015) << width << "x" << height;
    EXPECT_EQ(qv::test::DecodeErrors(output), "");

    // Where the first row's options keep the source's picture, the first source sets it
    // for all: c (176x144, 30 fps) after a is brought to 320x240 at 25 fps.
    w.form->ClearList();
    for (const std::string& file : {a, c})
        ASSERT_EQ(w.Add(file, 101), TMainWindow::TAddOutcome::aoAdded) << file;
    select({0, 1});
    w.form->JoinSelectedRows();
    ASSERT_EQ(w.Rows(), 1);
    EXPECT_EQ(w.form->Jobs().Row(0).output.FrameSize, "320x240");
    ASSERT_TRUE(w.RunBatch());
    const std::string second = w.form->Jobs().Row(0).output.FileName;
    info = qv::test::Probe(second);
    EXPECT_EQ(info["streams.stream.0.width"] + "x" + info["streams.stream.0.height"], "320x240");
    EXPECT_EQ(info["streams.stream.0.r_frame_rate"], "25/1");
    EXPECT_NEAR(qv::test::ToDouble(info["format.duration"]), 5.0, 0.35) << second;
    EXPECT_EQ(qv::test::DecodeErrors(second), "");
}

TEST(MainWindowAdding, PipesAreNeverOpenedWhicheverWayTheyCome)
{
    FreshSettings("PipeAdd");
    MainWindow w;
    const std::string dir = ScratchDir("PipeAddSources");
    const std::string pipe = dir + "/movie.mp4";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    QSignalSpy chooserPasses(&w.form->Chooser(), &QDialog::finished);
    // The command line and the several-file add: no chooser for pipes alone.
    w.form->AddFiles({pipe});
    // One file through its dialog.
    w.context.chooseFile = [&](QWidget*) { return pipe; };
    w.form->AddOneFile();
    // And the add of one source itself, as the dialogs leave it.
    EXPECT_EQ(w.Add(pipe, 304), TMainWindow::TAddOutcome::aoProbeFailed);
    EXPECT_EQ(chooserPasses.count(), 0);
    EXPECT_EQ(w.Rows(), 0);
    ASSERT_EQ(w.messages.size(), 3u);
    for (const QString& message : w.messages)
        EXPECT_TRUE(message.contains(QStringLiteral("movie.mp4（命名管道或套接字"))) << message.toStdString();
    EXPECT_EQ(w.context.sourceDuration_us(pipe), -1);
}

TEST(MainWindowAdding, AFileThatCannotBeReadIsRefusedBeforeTheChooserOpens)
{
    FreshSettings("UnreadableAdd");
    MainWindow w;
    const std::string dir = ScratchDir("UnreadableAddSources");
    const std::string broken = CopyOf("not_media.mp4", dir, "broken.mp4");
    QSignalSpy chooserPasses(&w.form->Chooser(), &QDialog::finished);
    w.form->AddFiles({broken});
    w.context.chooseFile = [&](QWidget*) { return broken; };
    w.form->AddOneFile();
    EXPECT_EQ(chooserPasses.count(), 0);
    EXPECT_EQ(w.Rows(), 0);
    ASSERT_EQ(w.messages.size(), 2u);
    EXPECT_TRUE(w.messages[0].contains(QStringLiteral("broken.mp4（无法识别的音频或视频文件）"))) << w.messages[0].toStdString();
    EXPECT_TRUE(w.messages[1].contains(QStringLiteral("无法识别的音频或视频文件！"))) << w.messages[1].toStdString();
    EXPECT_TRUE(w.messages[1].contains(QStringLiteral("broken.mp4")));
}

TEST(MainWindowSettings, TheTwoListsAreShownAndRemembered)
{
    FreshSettings("SettingsLists");
    const qv::TIniFile ini(SettingsFileName());
    auto reset = [] {
        WriteSetting("Convert", "SimultaneousFiles", "");
        WriteSetting("Convert", "Priority", "");
    };
    reset();
    {
        MainWindow w;
        w.form->show();
        for (QComboBox* list : {w.form->SimultaneousList(), w.form->PriorityList()}) {
            EXPECT_TRUE(list->isVisible());
            EXPECT_GT(list->width(), 100);
        }
        ASSERT_EQ(w.form->SimultaneousList()->count(), 10);
        EXPECT_EQ(w.form->SimultaneousList()->itemText(9), QStringLiteral("10个文件"));
        ASSERT_EQ(w.form->PriorityList()->count(), 4);
        EXPECT_EQ(w.form->PriorityList()->itemText(0), QStringLiteral("闲置时进行"));
        // Start-up items while nothing is saved, and nothing saved by starting.
        EXPECT_EQ(w.form->SimultaneousList()->currentIndex(), 0);
        EXPECT_EQ(w.form->PriorityList()->currentIndex(), 3);
        EXPECT_EQ(ini.ReadString("Convert", "Priority", ""), "");
        w.form->SimultaneousList()->setCurrentIndex(3);
        w.form->PriorityList()->setCurrentIndex(1);
    }
    EXPECT_EQ(ini.ReadString("Convert", "SimultaneousFiles", ""), "3");
    EXPECT_EQ(ini.ReadString("Convert", "Priority", ""), "1");
    {
        MainWindow w;
        EXPECT_EQ(w.form->SimultaneousList()->currentIndex(), 3);
        EXPECT_EQ(w.form->PriorityList()->currentIndex(), 1);
    }
    // Values that are no item of the list: the start-up items.
    for (const char* bad : {"10", "-1", "x", "2x"}) {
        WriteSetting("Convert", "SimultaneousFiles", bad);
        WriteSetting("Convert", "Priority", bad);
        MainWindow w;
        EXPECT_EQ(w.form->SimultaneousList()->currentIndex(), 0) << bad;
        EXPECT_EQ(w.form->PriorityList()->currentIndex(), 3) << bad;
    }
    reset(); // the other tests share the settings file
}

TEST(MainWindowBatch, TheSleepLockIsHeldForEachBatchAndOneNoticeEndsIt)
{
    FreshSettings("SleepLock");
    MainWindow w;
    const std::string dir = ScratchDir("SleepLockSources");
    ASSERT_EQ(w.Add(CopyOf("audio.wav", dir, "one.wav"), 304), TMainWindow::TAddOutcome::aoAdded);
    // A file that loses its sound after it is added fails when its task runs.
    const std::string silent = CopyOf("audio.wav", dir, "silent.avi");
    ASSERT_EQ(w.Add(silent, 304), TMainWindow::TAddOutcome::aoAdded);
    fs::copy_file(Fixture("video_only.avi"), silent, fs::copy_options::overwrite_existing);
    // The start button's hint, as a hover leaves it in the status bar.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(w.form->Tool("start"), &enter);
    EXPECT_EQ(w.form->StatusText(), QStringLiteral("开始转换视频"));
    ASSERT_TRUE(w.RunBatch());
    EXPECT_EQ(w.sleepLock, (std::vector<std::string>{"take", "release"}));
    ASSERT_EQ(w.notices.size(), 1u) << "one notice for the batch, not one per file";
    EXPECT_EQ(w.notices[0].second, QStringLiteral("完成 1 个，失败 1 个，停止 0 个"));
    EXPECT_EQ(w.form->StatusText(), QStringLiteral("转换结束：完成 1 个，失败 1 个，停止 0 个")) << "not the start's hint";

    // No logind: the batch runs all the same, and nothing is released.
    w.inhibitorAvailable = false;
    w.sleepLock.clear();
    ASSERT_TRUE(w.RunBatch());
    EXPECT_EQ(w.State(0), QStringLiteral("完成"));
    EXPECT_TRUE(w.sleepLock.empty());
    EXPECT_TRUE(w.form->Log()->toPlainText().contains(QStringLiteral("不能阻止系统休眠")));
    EXPECT_EQ(w.notices.size(), 2u);
}

TEST(MainWindowBatch, SleepPausesTheBatchUntilWakeUpAndAStopReleasesTheLock)
{
    FreshSettings("SleepPause");
    MainWindow w;
    w.form->Converter().SetProgressInterval(100);
    const std::string dir = ScratchDir("SleepPauseSources");
    ASSERT_EQ(w.Add(CopyOf("long_h264_aac.mkv", dir, "first.mkv"), 102), TMainWindow::TAddOutcome::aoAdded);
    ASSERT_EQ(w.Add(CopyOf("long_h264_aac.mkv", dir, "second.mkv"), 102), TMainWindow::TAddOutcome::aoAdded);
    ASSERT_TRUE(w.sleepWatch) << "the window watches for the system's sleep";
    ASSERT_TRUE(w.RunBatch([&] {
        ASSERT_TRUE(WaitFor([&] { return w.State(0) == QStringLiteral("转换中..."); }));
        w.sleepWatch(true);
        EXPECT_EQ(w.State(0), QStringLiteral("暂停"));
        // Nothing converts while the system sleeps: the time converted stands still. It is
        // seen standing once the reports under way have arrived (it stays the same for half
        // a second, within ten), and then for a second more.
        QString time = w.form->Cell(0, lcTime);
        QElapsedTimer still;
        still.start();
        ASSERT_TRUE(WaitFor([&] {
            if (w.form->Cell(0, lcTime) != time) {
                time = w.form->Cell(0, lcTime);
                still.restart();
            }
            return still.elapsed() >= 500;
        }, 10000)) << "the time converted comes to a stop";
        QTest::qWait(1000);
        EXPECT_EQ(w.form->Cell(0, lcTime), time) << "nothing converts while the system sleeps";
        EXPECT_EQ(w.State(0), QStringLiteral("暂停"));
        w.sleepWatch(false);
        ASSERT_TRUE(WaitFor([&] { return w.State(0) == QStringLiteral("转换中..."); }));
        w.form->StopBatch();
    }));
    EXPECT_EQ(w.sleepLock, (std::vector<std::string>{"take", "release"}));
    EXPECT_EQ(w.State(0), QStringLiteral("停止"));
    EXPECT_EQ(DecodeErrors(w.context.OutputFolder + "/first.mp4"), "");
    ASSERT_EQ(w.notices.size(), 1u);
    EXPECT_EQ(w.notices[0].second, QStringLiteral("完成 0 个，失败 0 个，停止 2 个"));
    // Outside a batch the sleep signal changes nothing.
    w.sleepWatch(true);
    w.sleepWatch(false);
    EXPECT_EQ(w.State(1), QStringLiteral("准备"));
    w.form.reset();
    EXPECT_FALSE(w.sleepWatch) << "the window's watch ends with it";
}

TEST(MainWindowBatch, ClosingInTheMiddleFinishesTheOutputsAndReleasesTheLock)
{
    FreshSettings("CloseMidBatch");
    const std::string dir = ScratchDir("CloseMidBatchSources");
    const std::string saved = dir + "/list.sav";
    MainWindow w(saved);
    w.form->Converter().SetProgressInterval(100);
    ASSERT_EQ(w.Add(CopyOf("long_h264_aac.mkv", dir, "first.mkv"), 102), TMainWindow::TAddOutcome::aoAdded);
    w.form->StartOrResume();
    // Media converted already (a stop before the first picture leaves no output at all).
    ASSERT_TRUE(WaitFor([&] { return w.State(0) == QStringLiteral("转换中...") && w.form->Progress(0) > 0; }));
    ASSERT_TRUE(fs::exists(saved));
    // Asked first; "取消" keeps the window and the batch going.
    w.confirmStop = false;
    EXPECT_FALSE(w.form->close());
    ASSERT_EQ(w.questions.size(), 1u);
    EXPECT_EQ(w.questions[0], QStringLiteral("正在转换文件，确定要停止转换并退出吗？"));
    EXPECT_TRUE(w.form->BatchRunning());
    EXPECT_EQ(w.State(0), QStringLiteral("转换中..."));
    EXPECT_EQ(w.sleepLock, (std::vector<std::string>{"take"}));
    w.confirmStop = true;
    EXPECT_TRUE(w.form->close());
    EXPECT_EQ(w.questions.size(), 2u);
    EXPECT_EQ(w.sleepLock, (std::vector<std::string>{"take", "release"}));
    EXPECT_EQ(DecodeErrors(w.context.OutputFolder + "/first.mp4"), "")
        << "the trailer is written; the log:\n" << w.form->Log()->toPlainText().toStdString();
    EXPECT_FALSE(fs::exists(saved)) << "a window closed normally offers nothing at the next start";
    w.form.reset();
    EXPECT_FALSE(fs::exists(saved));
}

// Outputs still being written by another program are names taken; partial outputs a
// killed program left behind are removed when the window starts.
TEST(MainWindowBatch, PartialOutputsTakeTheirNamesAndLeftoversGoAtTheStart)
{
    FreshSettings("PartialOutputs");
    MainWindow probe;
    const std::string folder = probe.context.OutputFolder;
    probe.form.reset();
    fs::create_directories(folder);
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string leftover = folder + "/.old.mp3.quorvex-" + std::to_string(gone) + "-1.part";
    const std::string writing = folder + "/.two.mp3.quorvex-1-1.part"; // a process that runs
    std::ofstream(leftover) << "half";
    std::ofstream(writing) << "half";

    MainWindow w;
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(writing));
    const std::string dir = ScratchDir("PartialOutputsSources");
    ASSERT_EQ(w.Add(CopyOf("audio.wav", dir, "two.wav"), 304), TMainWindow::TAddOutcome::aoAdded);
    EXPECT_EQ(w.form->Jobs().Row(0).output.FileName, folder + "/two(New_1).mp3");
    ASSERT_TRUE(w.RunBatch());
    EXPECT_TRUE(fs::exists(folder + "/two(New_1).mp3"));
    EXPECT_FALSE(fs::exists(folder + "/two.mp3"));
    fs::remove(writing);
}

TEST(MainWindowBatch, TwoRowsWritingOneFileAreNamedInOneMessage)
{
    FreshSettings("OneOutputTwice");
    MainWindow w;
    const std::string dir = ScratchDir("OneOutputTwiceSources");
    w.form->OverwriteList()->setCurrentIndex(1); // "直接覆盖该文件": existing names are kept
    const std::string out = w.context.OutputFolder;
    fs::remove(out + "/a.mp3");
    fs::remove(out + "/b.mp3");
    ASSERT_EQ(w.Add(CopyOf("audio.wav", dir, "a.wav"), 304), TMainWindow::TAddOutcome::aoAdded);
    ASSERT_EQ(w.Add(CopyOf("audio.wav", dir, "b.wav"), 304), TMainWindow::TAddOutcome::aoAdded);
    // b.mp3 becomes another name of a.mp3 before the start.
    std::ofstream(out + "/a.mp3") << "old";
    fs::remove(out + "/b.mp3");
    fs::create_symlink(out + "/a.mp3", out + "/b.mp3");
    ASSERT_TRUE(w.RunBatch());
    w.form->OverwriteList()->setCurrentIndex(0);
    ASSERT_EQ(w.warnings.size(), 1u);
    EXPECT_TRUE(w.warnings[0].contains(QStringLiteral("第2行 b.wav")) && w.warnings[0].contains(QStringLiteral("第1行")) &&
                w.warnings[0].contains(QStringLiteral("同一个文件")))
        << w.warnings[0].toStdString();
    EXPECT_EQ(w.State(0), QStringLiteral("完成"));
    EXPECT_EQ(w.State(1), QStringLiteral("失败"));
    EXPECT_EQ(DecodeErrors(out + "/a.mp3"), "");
    fs::remove(out + "/b.mp3");
    fs::remove(out + "/a.mp3");
}

TEST(MainWindowBatch, TimeLeftIsEstimatedOnceThereIsProgressAndClearedAtTheEnd)
{
    FreshSettings("TimeLeft");
    const std::string dir = ScratchDir("TimeLeftSources");
    const std::string saved = dir + "/list.sav";
    {
        MainWindow w(saved);
        ASSERT_EQ(w.Add(CopyOf("long_h264_aac.mkv", dir, "clock.mkv"), 304), TMainWindow::TAddOutcome::aoAdded);
        w.form->SaveListNow();
    }
    // Read at the pace of the clock ("re"): eight seconds of media take eight seconds.
    std::vector<TSavedRow> rows;
    std::string why;
    ASSERT_EQ(LoadFileList(saved, rows, why), TListLoad::llLoaded) << why;
    rows[0].input.ExtOptions = "re=";
    ASSERT_TRUE(SaveFileList(saved, rows, why)) << why;

    MainWindow w(saved); // offered again and taken
    ASSERT_EQ(w.Rows(), 1);
    w.form->Converter().SetProgressInterval(100);
    QString early, rowEstimate, batchEstimate;
    ASSERT_TRUE(w.RunBatch([&] {
        ASSERT_TRUE(WaitFor([&] { return !w.form->BatchTimeLeftText().isEmpty(); }));
        early = w.form->FileList()->topLevelItem(0)->toolTip(lcTime);
        // The row's clock starts at its first report, a little after the batch's.
        ASSERT_TRUE(WaitFor(
            [&] {
                return w.form->BatchTimeLeftText().contains(QStringLiteral("约")) &&
                       w.form->FileList()->topLevelItem(0)->toolTip(lcTime).contains(QStringLiteral("约"));
            },
            20000));
        rowEstimate = w.form->FileList()->topLevelItem(0)->toolTip(lcTime);
        batchEstimate = w.form->BatchTimeLeftText();
    }));
    EXPECT_EQ(early, QStringLiteral("剩余时间：正在估算…")) << "no figure before there is enough progress";
    // After about two of eight seconds: about six seconds left.
    for (const QString& text : {rowEstimate, batchEstimate}) {
        const QRegularExpressionMatch seconds = QRegularExpression(QStringLiteral("约(\\d+)秒$")).match(text);
        ASSERT_TRUE(seconds.hasMatch()) << text.toStdString();
        EXPECT_GE(seconds.captured(1).toInt(), 3) << text.toStdString();
        EXPECT_LE(seconds.captured(1).toInt(), 8) << text.toStdString();
    }
    EXPECT_EQ(w.State(0), QStringLiteral("完成"));
    EXPECT_TRUE(w.form->BatchTimeLeftText().isEmpty());
    EXPECT_TRUE(w.form->FileList()->topLevelItem(0)->toolTip(lcTime).isEmpty());
}

TEST(TimeLeft, EstimatesOnlyFromEnoughProgress)
{
    const struct {
        int64_t done_us, total_us, elapsed_us, left_us;
    } kCases[] = {
        {1'000'000, 10'000'000, 2'000'000, 18'000'000}, // a tenth in 2 s: 18 s to go
        {5'000'000, 10'000'000, 5'000'000, 5'000'000},
        {10'000'000, 10'000'000, 9'000'000, 0},         // done
        {1'000'000, 10'000'000, 1'999'999, -1},         // too early
        {99'000, 10'000'000, 60'000'000, -1},           // under 1 %
        {0, 10'000'000, 60'000'000, -1},
        {1'000'000, -1, 60'000'000, -1},                // length not known
        {3'600'000'000'000, 7'200'000'000'000, 36'000'000'000, 36'000'000'000}, // no overflow
    };
    for (const auto& c : kCases)
        EXPECT_EQ(TimeLeft_us(c.done_us, c.total_us, c.elapsed_us), c.left_us) << c.done_us << " " << c.elapsed_us;
    EXPECT_EQ(TimeLeftText(8'200'000), "约9秒");
    EXPECT_EQ(TimeLeftText(200'000'000), "约3分20秒");
    EXPECT_EQ(TimeLeftText(3'725'000'000), "约1小时02分05秒");
}

TEST(ListSave, EveryFieldComesBackAndADamagedFileIsTold)
{
    const std::string dir = ScratchDir("ListSaveFields");
    TSavedRow row;
    row.input.FileName = "/视频/a \\ b\nc.mkv";
    row.input.StartTime = 1'234'567'890'123;
    row.input.ExtOptions = "re=\nthreads=2";
    row.output.FileName = "/out/a.mp4";
    row.output.MuxDelay = 0.7f;
    row.output.AudioVolume = 512;
    row.output.DisableVideo = true;
    row.output.VideoFilters = "hflip,vflip";
    row.output.RecordingTime = 5'000'000;
    row.output.TargetType = 3;
    row.output.Info.Title = "标题\r\n二";
    row.output.Info.Timestamp = 45000.25;
    row.subfolder = "现场/2019";
    row.joined.resize(2);
    row.joined[0].FileName = "/视频/b.mkv";
    row.joined[1].FileName = "/视频/c.avi";
    row.joined[1].StartTime = 2'000'000;
    const std::string file = dir + "/list.sav";
    std::string why;
    ASSERT_TRUE(SaveFileList(file, {row, TSavedRow()}, why)) << why;
    EXPECT_FALSE(fs::exists(file + ".tmp"));
    std::vector<TSavedRow> rows;
    ASSERT_EQ(LoadFileList(file, rows, why), TListLoad::llLoaded) << why;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].input.FileName, row.input.FileName);
    EXPECT_EQ(rows[0].input.StartTime, row.input.StartTime);
    EXPECT_EQ(rows[0].input.ExtOptions, row.input.ExtOptions);
    EXPECT_EQ(rows[0].output.MuxDelay, row.output.MuxDelay);
    EXPECT_EQ(rows[0].output.AudioVolume, 512);
    EXPECT_TRUE(rows[0].output.DisableVideo);
    EXPECT_EQ(rows[0].output.VideoFilters, row.output.VideoFilters);
    EXPECT_EQ(rows[0].output.RecordingTime, row.output.RecordingTime);
    EXPECT_EQ(rows[0].output.TargetType, 3);
    EXPECT_EQ(rows[0].output.Info.Title, row.output.Info.Title);
    EXPECT_EQ(rows[0].output.Info.Timestamp, row.output.Info.Timestamp);
    EXPECT_EQ(rows[1].output.StartTime, qv::TOutputOptions().StartTime);
    EXPECT_EQ(rows[0].subfolder, row.subfolder);
    ASSERT_EQ(rows[0].joined.size(), 2u);
    EXPECT_EQ(rows[0].joined[0].FileName, "/视频/b.mkv");
    EXPECT_EQ(rows[0].joined[1].FileName, "/视频/c.avi");
    EXPECT_EQ(rows[0].joined[1].StartTime, 2'000'000);
    EXPECT_EQ(rows[0].input.FileName, row.input.FileName) << "joined inputs leave the row's own alone";
    EXPECT_TRUE(rows[1].subfolder.empty());
    EXPECT_TRUE(rows[1].joined.empty());

    // Damaged: each is refused whole, not read in part.
    const std::string whole = FileContents(file);
    const std::string cut = whole.substr(0, whole.size() / 2);
    std::string badNumber = whole;
    badNumber.replace(badNumber.find("out.AudioVolume=512"), 19, "out.AudioVolume=5x2");
    std::string badCount = whole;
    badCount.replace(badCount.find("rows=2"), 6, "rows=3");
    // A subfolder that would lead out of the output folder.
    std::string climbing = whole;
    climbing.replace(climbing.find("row.Subfolder="), 14 + std::string("现场/2019").size(), "row.Subfolder=../../etc");
    for (const std::string& text : {cut, badNumber, badCount, climbing, std::string("garbage"), std::string()}) {
        std::ofstream(file, std::ios::trunc) << text;
        EXPECT_EQ(LoadFileList(file, rows, why), TListLoad::llDamaged) << text.size();
        EXPECT_TRUE(rows.empty());
    }
    EXPECT_EQ(LoadFileList(dir + "/none.sav", rows, why), TListLoad::llAbsent);
}

TEST(MainWindowListSave, TheListIsKeptAsItIsEditedAndOfferedAgain)
{
    FreshSettings("ListKept");
    const std::string dir = ScratchDir("ListKeptSources");
    const std::string saved = dir + "/list.sav";
    std::vector<std::string> expected;
    std::vector<TJobRow> kept;
    {
        MainWindow w(saved);
        for (const char* name : {"a.wav", "b.wav", "c.wav"})
            ASSERT_EQ(w.Add(CopyOf("audio.wav", dir, name), 304), TMainWindow::TAddOutcome::aoAdded);
        QTest::qWait(0);
        EXPECT_EQ(SavedSources(saved), SourcesInRowOrder(*w.form));
        QTreeWidget* list = w.form->FileList();
        list->setCurrentItem(list->topLevelItem(0));
        w.form->MoveSelectedRow(+1); // a below b
        QTest::qWait(0);
        EXPECT_EQ(SavedSources(saved), SourcesInRowOrder(*w.form));
        list->setCurrentItem(list->topLevelItem(2));
        w.form->RemoveSelectedRow();
        QTest::qWait(0);
        expected = SourcesInRowOrder(*w.form);
        EXPECT_EQ(SavedSources(saved), expected);
        EXPECT_EQ(expected.size(), 2u);
        kept = w.form->Jobs().Rows();
        // The window is gone without closing, as in a crash.
    }
    {
        MainWindow w(saved);
        ASSERT_EQ(w.questions.size(), 1u);
        EXPECT_TRUE(w.questions[0].contains(QStringLiteral("2个文件")));
        EXPECT_EQ(SourcesInRowOrder(*w.form), expected);
        for (int row = 0; row < 2; ++row) {
            EXPECT_EQ(w.form->Jobs().Row(row).state, TRowState::rsReady);
            EXPECT_EQ(w.form->Jobs().Row(row).output.FileName, kept[row].output.FileName);
            EXPECT_EQ(w.form->Jobs().Row(row).output.AudioCodec, kept[row].output.AudioCodec);
        }
        EXPECT_EQ(w.form->Cell(1, lcTargetFormat), QStringLiteral("MP3"));
        EXPECT_TRUE(w.form->Tool("start")->isEnabled());
        // The restored rows convert.
        ASSERT_TRUE(w.RunBatch());
        EXPECT_EQ(w.State(1), QStringLiteral("完成"));
    }
    // Declined: the list starts empty and is not offered again.
    {
        MainWindow w(saved, false);
        w.confirmStop = false;
        w.Create();
        EXPECT_EQ(w.Rows(), 0);
        EXPECT_FALSE(fs::exists(saved));
    }
}

// A program started only to restore its list (nothing added by hand, so nothing has
// loaded the libraries yet) converts the restored rows as rows added by hand.
TEST(MainWindowListSave, ARestoredListConvertsInAProgramThatAddedNothing)
{
    FreshSettings("ListRestoredAlone");
    const std::string dir = ScratchDir("ListRestoredAloneSources");
    const std::string saved = dir + "/list.sav";
    std::vector<TSavedRow> rows;
    {
        MainWindow w; // for its settings: the output folder
        for (const char* name : {"first.mkv", "second.mkv"}) {
            TPendingJob job;
            job.SourceFile = CopyOf("av_h264_aac.mp4", dir, name);
            const TDialogSetup setup = SetUpDialog(102, w.context.OutputFolder, job);
            ConfirmChoices(PreselectedChoices(setup), setup, -1, w.context.OutputFolder, job, w.context.encoderExists);
            std::string note;
            rows.push_back({BuildInputOptions(job), BuildOutputOptions(job, job.OutputFile, {320, 240}, note), {}, {}});
        }
    }
    std::string why;
    ASSERT_TRUE(SaveFileList(saved, rows, why)) << why;
    MainWindow w(saved);
    ASSERT_EQ(w.Rows(), 2);
    ASSERT_FALSE(w.form->Converter().LibraryLoaded()) << "the case of a program that only restored its list";
    ASSERT_TRUE(w.RunBatch());
    for (int row = 0; row < 2; ++row)
        EXPECT_EQ(w.State(row), QStringLiteral("完成")) << row;
    EXPECT_TRUE(w.warnings.empty()) << w.warnings.front().toStdString();
    EXPECT_EQ(DecodeErrors(rows[1].output.FileName), "");
}

// A restored row whose kept subfolder has become a symbolic link leading out of the
// output folder: the row fails at the start, saying why, and nothing is written there.
TEST(MainWindowListSave, ARestoredRowIsNeverWrittenThroughALinkOutOfTheOutputFolder)
{
    FreshSettings("ListRestoredLinkOut");
    const std::string dir = ScratchDir("ListRestoredLinkOutSources");
    const std::string saved = dir + "/list.sav", elsewhere = dir + "/elsewhere";
    fs::create_directories(elsewhere);
    std::vector<TSavedRow> rows(1);
    {
        MainWindow w; // for its settings: the output folder
        rows[0].input.FileName = CopyOf("audio.wav", dir, "tone.wav");
        rows[0].output.FileName = w.context.OutputFolder + "/live/tone.mp3";
        rows[0].output.AudioCodec = "libmp3lame";
        rows[0].subfolder = "live";
        fs::remove_all(w.context.OutputFolder + "/live");
        fs::create_directory_symlink(elsewhere, w.context.OutputFolder + "/live");
    }
    std::string why;
    ASSERT_TRUE(SaveFileList(saved, rows, why)) << why;
    MainWindow w(saved);
    ASSERT_EQ(w.Rows(), 1);
    w.form->StartOrResume();
    EXPECT_EQ(w.State(0), QStringLiteral("失败"));
    ASSERT_EQ(w.warnings.size(), 1u);
    EXPECT_TRUE(w.warnings[0].contains(QStringLiteral("指向输出文件夹之外"))) << w.warnings[0].toStdString();
    EXPECT_TRUE(fs::is_empty(elsewhere));
    fs::remove(w.context.OutputFolder + "/live");
}

TEST(MainWindowListSave, ADamagedSaveIsSetAsideWithAMessage)
{
    FreshSettings("ListDamaged");
    const std::string dir = ScratchDir("ListDamagedSources");
    const std::string saved = dir + "/list.sav";
    std::ofstream(saved) << "QuorvexFileList 1\n[row]\nin.FileName=/a.wav\nout.AudioVolume=lots\n";
    MainWindow w(saved);
    EXPECT_EQ(w.Rows(), 0);
    EXPECT_TRUE(w.questions.empty());
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_TRUE(w.messages[0].contains(QStringLiteral("已损坏")) && w.messages[0].contains(QString::fromStdString(saved + ".damaged")))
        << w.messages[0].toStdString();
    EXPECT_FALSE(fs::exists(saved));
    EXPECT_TRUE(fs::exists(saved + ".damaged"));
    // A new edit saves a fresh list beside the one set aside.
    ASSERT_EQ(w.Add(CopyOf("audio.wav", dir, "a.wav"), 304), TMainWindow::TAddOutcome::aoAdded);
    QTest::qWait(0);
    EXPECT_EQ(SavedSources(saved), std::vector<std::string>{dir + "/a.wav"});
}
