// The chooser and the options dialog driven headless: selections, the target code, the
// lists of a target, "确定" into the pending job, the time window and its messages.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/AppContext.h"
#include "app/TargetChooser.h"
#include "app/OptionsDialog.h"
#include "appcore/catalogue/JobMapping.h"
#include "appcore/catalogue/JobRecords.h"
#include "appcore/settings/ListSave.h"
#include "support/TestSupport.h"
#include "MainWindowFixture.h"

using namespace qv::app;

namespace {

// Holds one context with the options dialog and the chooser built on it, fresh for each test. Its
// hooks record messages instead of showing them, so a test can count them and read them in order.
struct Windows {
    TAppContext context;
    // Records every information text and every shellOpen target, prefixed "open ", in the order
    // they happen. Tests check the count and the last entry.
    std::vector<QString> messages;
    // Declared before the chooser, so members are destroyed in reverse order and the chooser,
    // which holds a reference to this dialog, goes first.
    std::unique_ptr<TOptionsDialog> options;
    std::unique_ptr<TTargetChooser> chooser;

    Windows()
    {
        // The libraries are loaded before any dialog is built, since the chooser's greyed items
        // and the options' encoder checks are tested against what they offer.
        qv::test::LoadConverterLibraries();
        context.UseSystemServices();
        // Each information message must carry the caption "提示". A wrong caption fails the test at
        // the call, and the text is still recorded.
        context.information = [this](QWidget*, const QString& text, const QString& caption) {
            EXPECT_EQ(caption, QStringLiteral("提示"));
            messages.push_back(text);
        };
        // Always reports success. PreviewClick's call shows up as "open /in/voice.wav" in the
        // encoder test.
        context.shellOpen = [this](const QString& target) {
            messages.push_back("open " + target);
            return true;
        };
        // Output names are built under this folder. For example, audio.wav chosen as MP3 gives
        // "/out/audio.mp3".
        context.OutputFolder = "/out";
        options = std::make_unique<TOptionsDialog>(context);
        // The chooser keeps the options dialog by reference and shows it on 下一步.
        chooser = std::make_unique<TTargetChooser>(context, *options);
    }

    // Shows the options dialog for a target and source as the chooser would.
    void ShowOptions(int code, const std::string& source)
    {
        context.TargetCode = code;
        // Clears whatever an earlier pass left in the job, such as a clip window or a loudness
        // value, before the next source is set.
        context.PendingJob.Reset();
        context.PendingJob.SourceFile = source;
        // show() on a widget that is already visible does nothing, so hiding first makes each call
        // run the dialog's show handling for the new target and source again.
        options->hide();
        options->show();
    }
};

} // namespace

// The trace here follows code = tab base + row: tab 0 has base 300, tab 3 has 200 and tab 2 has 1.
// So row 4 of tab 0 gives 304.
TEST(Chooser, StartsOnTabOneAndTabsSelectTheirFirstItem)
{
    Windows w;
    EXPECT_EQ(w.context.TargetCode, 300);
    EXPECT_EQ(w.chooser->windowTitle(), QStringLiteral("选择转换格式"));
    EXPECT_EQ(w.chooser->size(), QSize(834, 599));
    EXPECT_EQ(w.chooser->PageControl()->currentIndex(), 0);
    // Item counts of the four tabs, in tab order.
    const int counts[] = {19, 20, 24, 10};
    for (int tab = 0; tab < 4; ++tab) {
        EXPECT_EQ(w.chooser->List(tab)->count(), counts[tab]);
        EXPECT_TRUE(w.chooser->List(tab)->isEnabled()) << "every tab takes clicks: " << tab;
    }
    EXPECT_EQ(w.chooser->List(0)->item(0)->text(), QStringLiteral("标准WMA格式音频"));
    EXPECT_TRUE(w.chooser->List(3)->selectedItems().isEmpty());

    // Changing tabs selects the new tab's first item, so the code becomes that tab's base plus row
    // 0.
    w.chooser->PageControl()->setCurrentIndex(3);
    EXPECT_EQ(w.context.TargetCode, 200);
    w.chooser->PageControl()->setCurrentIndex(2);
    EXPECT_EQ(w.context.TargetCode, 1);
    w.chooser->PageControl()->setCurrentIndex(0);
    EXPECT_EQ(w.context.TargetCode, 300);
    w.chooser->List(0)->setCurrentRow(4);
    EXPECT_EQ(w.context.TargetCode, 304);

    // No selected item: "下一步" says so and goes nowhere.
    w.chooser->List(0)->clearSelection();
    // With no item selected, the code reads 299, one below tab 0's base, as a row of -1 would
    // give.
    EXPECT_EQ(w.context.TargetCode, 299);
    // With no selection, 下一步 adds exactly one message and leaves the options dialog hidden.
    w.chooser->NextClick();
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0], QStringLiteral("请选择一个要转换的类型,然后点击“下一步”按钮！"));
    EXPECT_FALSE(w.options->isVisible());
}

// A target the installed libraries cannot make (AMR: no AMR-NB encoder in Debian's) is
// greyed, cannot be chosen, and says what is missing; every other target can be chosen.
TEST(Chooser, TargetsTheLibrariesCannotMakeAreGreyedWithTheReason)
{
    Windows w;
    // Computed from the installed libraries, so the test holds either way. With the encoder
    // present, every item is enabled and no tooltip names the library.
    const bool amrMissing = !LibrariesHaveEncoder("libopencore_amrnb");
    for (int tab = 0; tab < 4; ++tab) {
        for (int row = 0; row < w.chooser->List(tab)->count(); ++row) {
            const QListWidgetItem* item = w.chooser->List(tab)->item(row);
            const bool amr = ChooserTabs()[tab].base + row == 209;
            SCOPED_TRACE(item->text().toStdString());
            EXPECT_EQ(item->flags().testFlag(Qt::ItemIsEnabled), !(amr && amrMissing));
            EXPECT_EQ(item->flags().testFlag(Qt::ItemIsSelectable), !(amr && amrMissing));
            EXPECT_EQ(item->toolTip().contains(QStringLiteral("libopencore_amrnb")), amr && amrMissing);
        }
    }
    if (amrMissing) {
        EXPECT_TRUE(w.chooser->List(3)->item(9)->toolTip().startsWith(QStringLiteral("本机的媒体库缺少")));
        w.chooser->PageControl()->setCurrentIndex(3);
        // A programmatic selection of the greyed item still must not move the code to 209.
        w.chooser->List(3)->item(9)->setSelected(true);
        EXPECT_NE(w.context.TargetCode, 209) << "a greyed target cannot be chosen";
    }
}

// Choose() runs the chooser. The callbacks drive it: first 取消 in the options, then 下一步 again, then
// 确定.
TEST(Chooser, NextOpensTheOptionsWhoseOkClosesBothAndCancelReturns)
{
    Windows w;
    w.context.PendingJob.SourceFile = qv::test::Fixture("audio.wav");
    // 下一步 on MP3; the options' 取消 brings the chooser back with MP3 still chosen; 下一步
    // again and 确定 close both.
    int optionsShown = 0;
    bool chooserBack = false;
    // A std::function so the callback can call itself again once the chooser returns. Each call
    // registers the options callback before NextClick, which is what shows the options.
    std::function<void()> next = [&] {
        qv::test::WhenShown(*w.options, [&] {
            ++optionsShown;
            EXPECT_TRUE(w.options->isVisible());
            EXPECT_FALSE(w.chooser->isVisible());
            // On the second showing, 确定 ends both dialogs. The return skips the reject and re-arm
            // below.
            if (optionsShown == 2)
                return w.options->OkClick();
            w.options->reject();
            qv::test::WhenShown(*w.chooser, [&] {
                chooserBack = w.chooser->isVisible();
                EXPECT_EQ(w.context.TargetCode, 304);
                next();
            });
        });
        w.chooser->NextClick();
    };
    qv::test::WhenShown(*w.chooser, [&] {
        w.chooser->List(0)->setCurrentRow(4); // 304, MP3
        next();
    });
    // True only when the options were accepted.
    EXPECT_TRUE(w.chooser->Choose());
    EXPECT_EQ(optionsShown, 2);
    EXPECT_TRUE(chooserBack) << "取消 brings the chooser back";
    EXPECT_EQ(w.chooser->result(), QDialog::Accepted);
    EXPECT_FALSE(w.chooser->isVisible());
    EXPECT_FALSE(w.options->isVisible());
    // 确定 filled the pending job for target 304 from audio.wav.
    EXPECT_EQ(w.context.PendingJob.JobAudioCodec, "libmp3lame");
    EXPECT_EQ(w.context.PendingJob.OutputFile, "/out/audio.mp3");

    // The chooser's own 取消 ends the choice without a target.
    qv::test::WhenShown(*w.chooser, [&] { w.chooser->CancelClick(); });
    EXPECT_FALSE(w.chooser->Choose());
    EXPECT_FALSE(w.chooser->isVisible());
}

// A target of every tab chosen as a user does, with a click and Enter, reaches the options
// dialog with its own preselected choices; Enter goes on even with the focus on 取消.
TEST(Chooser, EveryTabTakesAClickAndEnterOpensTheTargetsOptions)
{
    Windows w;
    w.context.PendingJob.SourceFile = qv::test::Fixture("av_h264_aac.mp4");
    // Each case is tab, row and the expected code. For example, tab 2 row 18 gives base 1 + 18 =
    // 19. The last case leaves the chooser on tab 0.
    const struct {
        int tab, item, code;
    } kCases[] = {{1, 1, 101}, {2, 18, 19}, {3, 2, 202}, {0, 4, 304}};
    for (const auto& c : kCases) {
        bool shown = false, back = false;
        qv::test::WhenShown(*w.chooser, [&] {
            // The window must be active before real mouse and key events are sent and the focus
            // widget is read.
            w.chooser->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(w.chooser.get()));
            w.chooser->PageControl()->setCurrentIndex(c.tab);
            QListWidget* list = w.chooser->List(c.tab);
            const QRect cell = list->visualItemRect(list->item(c.item));
            // Clicks the centre of the item's cell in the viewport, as a user would, instead of
            // setting the row.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
            EXPECT_EQ(w.context.TargetCode, c.code);
            // Moves focus to 取消 so the Enter below tests that Enter still means 下一步.
            for (QPushButton* button : w.chooser->findChildren<QPushButton*>()) {
                if (button->text() == QStringLiteral("取消"))
                    button->setFocus();
            }
            TPendingJob expectedJob;
            expectedJob.SourceFile = w.context.PendingJob.SourceFile;
            // The expected choices come from SetUpDialog on a fresh job that carries only the
            // source. It works from the code alone, independent of the dialog's state.
            const TDialogChoices expected = PreselectedChoices(SetUpDialog(c.code, w.context.OutputFolder, expectedJob));
            // expected is copied into the callback, so the check does not rely on the enclosing
            // lambda's locals when the options show.
            qv::test::WhenShown(*w.options, [&, expected] {
                shown = w.options->isVisible();
                for (int control = 0; control < PRESET_CONTROL_COUNT; ++control)
                    EXPECT_EQ(w.options->List(control)->currentText().toStdString(), expected.texts[control])
                        << c.code << " list " << control;
                w.options->reject();
                // Back in the chooser: it ends the test's pass.
                qv::test::WhenShown(*w.chooser, [&] {
                    back = w.chooser->isVisible();
                    w.chooser->CancelClick();
                });
            });
            ASSERT_NE(QApplication::focusWidget(), nullptr);
            ASSERT_EQ(QApplication::focusWidget()->property("text").toString(), QStringLiteral("取消"));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        });
        EXPECT_FALSE(w.chooser->Choose());
        EXPECT_TRUE(shown) << "Enter opens the options of " << c.code;
        EXPECT_TRUE(back) << "the options' 取消 brings the chooser back";
    }
    // No case hit the nothing-selected message or any other message.
    EXPECT_TRUE(w.messages.empty());
}

// Left with 取消 (a click gives it the focus) and shown again, the dialog still takes
// Enter as 确定.
TEST(Options, EnterMeansOkAfterTheDialogWasLeftWithCancel)
{
    // Enter must reach 确定 even after a mouse click on 取消 gave that button the focus.
    Windows w;
    QPushButton* cancel = nullptr;
    for (QPushButton* button : w.options->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("取消"))
            cancel = button;
    }
    ASSERT_NE(cancel, nullptr);
    w.ShowOptions(304, qv::test::Fixture("audio.wav"));
    w.options->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.options.get()));
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(w.options->result(), QDialog::Rejected);
    w.ShowOptions(304, qv::test::Fixture("audio.wav"));
    w.options->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.options.get()));
    // Falls back to the dialog itself if no widget has focus.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w.options.get(), Qt::Key_Return);
    EXPECT_EQ(w.options->result(), QDialog::Accepted) << "Enter pressed 确定, not 取消";
    EXPECT_EQ(w.context.PendingJob.JobAudioCodec, "libmp3lame");
}

// Target 300 (the first audio target) on a 3-second WAV. The video controls are disabled, and 确定
// copies the audio lists into the job.
TEST(Options, ListsOfATargetAndOkIntoThePendingJob)
{
    Windows w;
    w.ShowOptions(300, qv::test::Fixture("audio.wav"));
    EXPECT_EQ(w.options->windowTitle(), QStringLiteral("选项设置"));
    EXPECT_EQ(w.options->size(), QSize(613, 647));
    EXPECT_EQ(w.options->List(0)->currentText(), QStringLiteral("该格式无视频"));
    EXPECT_FALSE(w.options->List(0)->isEnabled());
    EXPECT_FALSE(w.options->FilterBox(0)->isEnabled());
    EXPECT_EQ(w.options->List(5)->currentText(), QStringLiteral("128"));
    EXPECT_EQ(w.options->List(6)->currentText(), QStringLiteral("48000"));
    EXPECT_EQ(w.options->List(8)->count(), 28);
    EXPECT_EQ(w.options->List(8)->currentText(), QStringLiteral("音量保持不变"));
    // The 3-second source: the stop fields show its length.
    EXPECT_EQ(w.options->SourceSeconds(), 3);
    EXPECT_EQ(w.options->TimeField(5)->text(), QStringLiteral("03"));
    EXPECT_FALSE(w.options->TimeField(0)->isEnabled());

    // This volume item reaches the job as "512". The bit-rate item "128" reaches it as 128000.
    w.options->List(8)->setCurrentText(QStringLiteral("音量增加1倍"));
    w.options->OkClick();
    EXPECT_EQ(w.options->result(), QDialog::Accepted);
    const TPendingJob& job = w.context.PendingJob;
    EXPECT_EQ(job.JobAudioCodec, "wmav2");
    EXPECT_EQ(job.JobAudioBitRate, 128000);
    EXPECT_EQ(job.JobSampleRate, "48000");
    EXPECT_EQ(job.JobChannels, "2");
    EXPECT_EQ(job.JobVolume, "512");
    EXPECT_TRUE(job.JobAudioOnly);
    EXPECT_EQ(job.OutputFile, "/out/audio.wma");
    EXPECT_TRUE(w.messages.empty());
}

// Target 4 on a video source. Fields 2 and 5 are the seconds of the start and the stop as the test
// uses them, and they only become editable with the clip box checked.
TEST(Options, PspTargetAndTheTimeWindow)
{
    Windows w;
    w.ShowOptions(4, qv::test::Fixture("av_h264_aac.mp4"));
    EXPECT_EQ(w.options->List(2)->currentText(), QStringLiteral("320*240 (PSP所有固件版本适用)"));
    EXPECT_TRUE(w.options->List(0)->isEnabled());

    // Typed or pasted, a time field takes digits only.
    w.options->ClipCheckBox()->click();
    EXPECT_TRUE(w.options->TimeField(0)->isEnabled());
    QLineEdit* stopSeconds = w.options->TimeField(5);
    stopSeconds->selectAll();
    // The whole insert is refused. The field keeps "03" and one message is added.
    stopSeconds->insert(QStringLiteral("1a"));
    EXPECT_EQ(stopSeconds->text(), QStringLiteral("03"));
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0], QStringLiteral("对不起，这里只能输入数字！"));

    // Beyond the source: refused, the dialog stays.
    stopSeconds->setText(QStringLiteral("04"));
    w.options->OkClick();
    ASSERT_EQ(w.messages.size(), 2u);
    EXPECT_EQ(w.messages[1], QStringLiteral("截取时间设置错误，不允许停止时间大于时间长度！"));
    EXPECT_TRUE(w.options->isVisible());
    // Start at the stop: refused.
    stopSeconds->setText(QStringLiteral("02"));
    w.options->TimeField(2)->setText(QStringLiteral("02"));
    w.options->OkClick();
    ASSERT_EQ(w.messages.size(), 3u);
    EXPECT_EQ(w.messages[2], QStringLiteral("截取时间设置错误，不允许起始时间大于等于停止时间！"));
    // 1 s to 2 s.
    w.options->TimeField(2)->setText(QStringLiteral("01"));
    w.options->OkClick();
    EXPECT_EQ(w.options->result(), QDialog::Accepted);
    EXPECT_TRUE(w.context.PendingJob.ClipSelected);
    EXPECT_EQ(w.context.PendingJob.ClipStart, 1000);
    EXPECT_EQ(w.context.PendingJob.ClipLength, 1000);
    EXPECT_EQ(w.context.PendingJob.JobFrameSize, "320*240 (PSP所有固件版本适用)");
    EXPECT_EQ(w.context.PendingJob.JobAudioCodec, "aac");
    EXPECT_EQ(w.context.PendingJob.JobVideoCodec, "mpeg4");

    // The next show starts afresh: an unreadable source has no length to check against.
    w.ShowOptions(4, "/no/such/file.mp4");
    EXPECT_EQ(w.options->SourceSeconds(), -1);
    EXPECT_TRUE(w.options->TimeField(5)->text().isEmpty());
    EXPECT_FALSE(w.options->FilterBox(0)->isChecked());
}

TEST(Options, EncoderChangeRefillsAndAMissingEncoderIsRefused)
{
    Windows w;
    // The source file is never read here. Only the lists of target 2 are checked.
    w.ShowOptions(2, "/in/clip.avi");
    EXPECT_EQ(w.options->List(1)->count(), 8);
    w.options->List(0)->setCurrentText(QStringLiteral("Mjpeg 视频压缩器"));
    // Called directly after each setCurrentText. The bit-rate list (list 1) is refilled for the
    // new encoder: 8 items before and 15 with Mjpeg, each encoder with its own default.
    w.options->VideoEncoderChanged();
    EXPECT_EQ(w.options->List(1)->count(), 15);
    EXPECT_EQ(w.options->List(1)->currentText(), QStringLiteral("3000 kbps(高质量)"));
    w.options->List(0)->setCurrentText(QStringLiteral("Divx 5 视频压缩器"));
    w.options->VideoEncoderChanged();
    EXPECT_EQ(w.options->List(1)->currentText(), QStringLiteral("528 kbps(中等质量)"));

    // The libraries have no AMR-NB encoder.
    w.ShowOptions(209, "/in/voice.wav");
    w.options->OkClick();
    ASSERT_FALSE(w.messages.empty());
    EXPECT_TRUE(w.messages.back().contains(QStringLiteral("libopencore_amrnb"))) << w.messages.back().toStdString();
    EXPECT_TRUE(w.options->isVisible());

    // Preview opens the source through shellOpen, so the hook records the source path.
    w.options->PreviewClick();
    EXPECT_EQ(w.messages.back(), QStringLiteral("open /in/voice.wav"));
}

TEST(Options, LoudnessBesideTheVolumeReachesTheTaskAndTheSavedList)
{
    Windows w;
    const std::string folder = qv::test::ScratchDir("OptionsLoudness");
    // One pass per row: a target and source, the volume and loudness items picked, and the LUFS
    // value expected in the job, the output record and the reloaded list.
    struct Case {
        int code;
        const char* source;
        const char* volume;   // the volume item chosen
        int loudnessItem;     // the loudness item chosen
        bool enabled;         // the loudness list can be used
        double lufs;          // what reaches the task
    } cases[] = {
        {304, "audio.wav", "音量保持不变", 2, true, -16.0},     // audio target
        {104, "av_h264_aac.mp4", "音量降低20%", 3, true, -14.0}, // video target, with the volume
        {104, "av_h264_aac.mp4", "音量保持不变", 0, true, 0.0},   // off
        {304, "audio.wav", "无声音", 1, false, 0.0},             // muted: nothing to normalise
    };
    // In the muted row the loudness list is disabled, so its item 1 is ignored and 0.0 is
    // expected.
    for (const Case& c : cases) {
        w.ShowOptions(c.code, qv::test::Fixture(c.source));
        QComboBox* loudness = w.options->LoudnessList();
        ASSERT_NE(loudness, nullptr);
        // Beside the volume, on its row, whole inside the dialog; off when it opens.
        EXPECT_EQ(loudness->geometry().top(), w.options->List(8)->geometry().top());
        EXPECT_GT(loudness->geometry().left(), w.options->List(8)->geometry().right());
        EXPECT_LE(loudness->geometry().right(), w.options->width());
        ASSERT_EQ(loudness->count(), static_cast<int>(LoudnessItems().size()));
        for (int i = 0; i < loudness->count(); ++i)
            EXPECT_EQ(loudness->itemText(i).toStdString(), LoudnessItems()[i].item);
        // Every show starts at item 0 and enabled, even after an earlier case chose item 3 or left
        // the list disabled.
        EXPECT_EQ(loudness->currentIndex(), 0);
        EXPECT_TRUE(loudness->isEnabled());

        w.options->List(8)->setCurrentText(QString::fromUtf8(c.volume));
        // Only the muted volume item disables the loudness list in these cases.
        EXPECT_EQ(loudness->isEnabled(), c.enabled) << c.volume;
        loudness->setCurrentIndex(c.loudnessItem);
        w.options->OkClick();
        ASSERT_EQ(w.options->result(), QDialog::Accepted);
        EXPECT_EQ(w.context.PendingJob.JobLoudness, c.lufs) << c.code << " " << c.volume;

        // Into the task's output record, and kept by the saved list.
        std::string note;
        const qv::TOutputOptions output =
            BuildOutputOptions(w.context.PendingJob, w.context.PendingJob.OutputFile, TSourcePicture{}, note);
        EXPECT_EQ(output.AudioLoudness, c.lufs);
        const std::string list = folder + "/filelist.sav";
        std::string why;
        // Each case overwrites the same file and reloads it, so the value must survive a save and
        // load round trip. On failure, why holds the reason.
        ASSERT_TRUE(SaveFileList(list, {TSavedRow{BuildInputOptions(w.context.PendingJob), output}}, why)) << why;
        std::vector<TSavedRow> rows;
        ASSERT_EQ(LoadFileList(list, rows, why), TListLoad::llLoaded) << why;
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].output.AudioLoudness, c.lufs);
    }
    // The next file's dialog starts from off again, enabled.
    w.ShowOptions(304, qv::test::Fixture("audio.wav"));
    EXPECT_EQ(w.options->LoudnessList()->currentIndex(), 0);
    EXPECT_TRUE(w.options->LoudnessList()->isEnabled());
    EXPECT_TRUE(w.messages.empty());
}
