// The main window: starting, pausing, resuming and stopping a batch, the component's
// progress and termination events, and the follow-up action.
#include <algorithm>

#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "app/Unit1.h"
#include "platform/MainThread.h"

namespace qv::app {

// Running disables adding, removing, clearing, starting, the output folder's browse button and the
// priority, simultaneous-files and overwrite lists, and enables only pause and stop; false
// reverses each of these.
void TForm1::SetRunningControls(bool running)
{
    ToolButton1->setEnabled(!running);
    ToolButton12->setEnabled(!running);
    ToolButton2->setEnabled(!running);
    ToolButton3->setEnabled(!running);
    suiButton3->setEnabled(!running);
    suiComboBox2->setEnabled(!running);
    suiComboBox3->setEnabled(!running);
    suiComboBox4->setEnabled(!running);
    SetListButtons(!running);
    ToolButton5->setEnabled(running);
    ToolButton4->setEnabled(running);
}

void TForm1::btnStartClick()
{
    // pauseFlag_ is "YES" only after btnPauseClick, so the start button resumes the paused batch
    // instead of rebuilding the task list.
    if (pauseFlag_ == "YES") { // resume
        pauseFlag_ = "NO";
        ToolButton5->setEnabled(true);
        ToolButton3->setEnabled(false);
        converter_->Resume();
        return;
    }
    stopFlag_ = "NO";
    for (int row = 0; row < AdvListView1->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = AdvListView1->topLevelItem(row);
        item->setData(lcProgress, Qt::UserRole, 0);
        item->setText(lcState, QStringLiteral("准备"));
    }
    // The rebuild makes the component's task list from the job table; taskRows_ must map each task
    // index to its row before any event arrives.
    Button14Click(); // rows that cannot start are marked "失败" there
    if (converter_->TasksCount() == 0) {
        context_.information(this, QStringLiteral("列表中没有可以转换的文件！"), QStringLiteral("提示"));
        return;
    }
    // The priority list's index picks the thread priority; an index outside 0 to 3 (such as -1
    // with nothing selected) is clamped, so -1 gives tpIdle.
    static const TThreadPriority kPriorities[] = {tpIdle, tpLowest, tpLower, tpNormal};
    converter_->SetThreadPriority(kPriorities[std::clamp(suiComboBox2->currentIndex(), 0, 3)]);
    SetRunningControls(true);
    batchRunning_ = true;
    // These counters decide when the batch has ended, so they are reset before any task can
    // terminate.
    terminationsHandled_ = 0;
    batchEndArrived_ = false;
    failures_.clear();

    converter_->OnProgress = [this](TCustomConverter*, PProgressInfo info) { Converter1Progress(*info); };
    // A termination runs on a thread of its own: its record is copied and posted to the
    // main thread without waiting (a wait would deadlock against Stop(true)).
    converter_->OnTerminate = [this](TCustomConverter*, const TTerminateInfo& info) {
        MainThreadDispatcher::Instance().Post([this, copy = info] { Converter1Terminate(copy); });
    };
    // The simultaneous-files list is 1-based by index: index 2 asks for 3 files at once, but with
    // only 2 tasks StartTask gets 2.
    const int files = std::min(suiComboBox3->currentIndex() + 1, converter_->TasksCount());
    converter_->StartTask(files);
}

void TForm1::btnPauseClick()
{
    pauseFlag_ = "YES";
    ToolButton5->setEnabled(false);
    ToolButton3->setEnabled(true);
    converter_->Pause();
    // Only rows shown as converting become "暂停", so finished and failed rows keep their state.
    for (int row = 0; row < AdvListView1->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = AdvListView1->topLevelItem(row);
        if (item->text(lcState) == QStringLiteral("转换中..."))
            item->setText(lcState, QStringLiteral("暂停"));
    }
}

void TForm1::btnStopClick()
{
    if (!context_.confirm(this, QStringLiteral("您确实要终止目前的转换工作吗？"), QStringLiteral("提示信息")))
        return;
    // Clearing the pause flag keeps the next start from being taken as a resume.
    pauseFlag_ = "NO";
    stopFlag_ = "YES";
    ToolButton4->setEnabled(false);
    converter_->Stop(true);
}

void TForm1::Converter1Progress(const TProgressInfo& info)
{
    // A report for a task without a row (an index outside taskRows_) is dropped.
    if (info.TaskIndex < 0 || info.TaskIndex >= static_cast<int>(taskRows_.size()))
        return;
    QTreeWidgetItem* item = AdvListView1->topLevelItem(taskRows_[info.TaskIndex]);
    if (item == nullptr)
        return;
    if (info.TotalDuration > 0) {
        // The durations share one unit, so 30 s done of 120 s gives 25; the clamp keeps the bar
        // within 0 to 100, and an unknown total leaves the bar as it was.
        const int64_t percent = info.CurrentDuration * 100 / info.TotalDuration;
        item->setData(lcProgress, Qt::UserRole, static_cast<int>(std::clamp<int64_t>(percent, 0, 100)));
    }
    // The division shows microseconds as whole seconds: 2,500,000 shows as 2.
    item->setText(lcTime, QStringLiteral("%1   (秒)").arg(info.CurrentDuration / 1000000));
    item->setText(lcState, QStringLiteral("转换中..."));
}

void TForm1::Converter1Terminate(const TTerminateInfo& info)
{
    // A negative task index is the component's end-of-batch record rather than a task's end.
    if (info.TaskIndex >= 0) {
        ++terminationsHandled_;
        QTreeWidgetItem* item = info.TaskIndex < static_cast<int>(taskRows_.size())
                                    ? AdvListView1->topLevelItem(taskRows_[info.TaskIndex])
                                    : nullptr;
        if (item && info.Completed) {
            item->setData(lcProgress, Qt::UserRole, 100);
            item->setText(lcState, QStringLiteral("完成"));
        } else if (item && info.Failed) {
            item->setText(lcState, QStringLiteral("失败"));
        }
        if (info.Failed)
            failures_.push_back(info.ErrorText);
    } else {
        batchEndArrived_ = true;
    }
    // Message boxes and the batch end run from the event loop, not inside a wait that
    // drains the dispatcher (Stop(true)).
    QTimer::singleShot(0, this, [this] {
        // If a message box's own event loop runs another of these calls, that call returns at
        // once; the outer loop still shows every text queued meanwhile and then checks for the
        // end.
        static bool showing = false;
        if (showing)
            return;
        showing = true;
        while (!failures_.empty()) {
            const std::string text = failures_.front();
            failures_.erase(failures_.begin());
            context_.warning(this, QString::fromStdString(text), windowTitle());
        }
        showing = false;
        // The batch ends only after the end record and one termination per task: with 3 tasks, the
        // third termination or a later end record finishes it.
        if (batchRunning_ && batchEndArrived_ && terminationsHandled_ >= static_cast<int>(taskRows_.size()))
            FinishBatch();
    });
}

void TForm1::FinishBatch()
{
    batchRunning_ = false;
    SetRunningControls(false);
    if (stopFlag_ == "YES") {
        for (int row = 0; row < AdvListView1->topLevelItemCount(); ++row) {
            QTreeWidgetItem* item = AdvListView1->topLevelItem(row);
            if (item->text(lcState) == QStringLiteral("转换中...") || item->text(lcState) == QStringLiteral("暂停"))
                item->setText(lcState, QStringLiteral("停止"));
        }
    }
    // Clearing the handlers stops later events from updating rows of a batch that has ended.
    converter_->ClearTasks();
    converter_->OnProgress = nullptr;
    converter_->OnTerminate = nullptr;
    // Follow-up index 1 powers off, index 2 opens the output folder; any other index does nothing.
    switch (suiComboBox1->currentIndex()) {
    case 1: Button18Click(); break;
    case 2: Button20Click(); break;
    default: break;
    }
    emit BatchEnded();
}

void TForm1::Button18Click()
{
    // A missing power-off function counts as a refusal and is logged the same way.
    if (!context_.powerOff || !context_.powerOff())
        LogMessage("关闭计算机的请求被系统拒绝。");
}

} // namespace qv::app
