// The main window: starting, pausing, resuming and stopping a batch, the component's
// progress and termination events, and the follow-up action.
#include <algorithm>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "app/MainWindow.h"
#include "appcore/batch/FailureText.h"
#include "appcore/batch/TimeLeft.h"
#include "platform/MainThread.h"

namespace qv::app {

void TMainWindow::SetRunningControls(bool running)
{
    addTool_->setEnabled(!running);
    removeTool_->setEnabled(!running);
    clearTool_->setEnabled(!running);
    startTool_->setEnabled(!running);
    browseButton_->setEnabled(!running);
    priorityBox_->setEnabled(!running);
    simultaneousBox_->setEnabled(!running);
    overwriteBox_->setEnabled(!running);
    SetListButtons(!running);
    pauseTool_->setEnabled(running);
    stopTool_->setEnabled(running);
}

void TMainWindow::StartOrResume()
{
    if (request_ == TBatchRequest::brPause) { // resume
        request_ = TBatchRequest::brNone;
        pauseTool_->setEnabled(true);
        startTool_->setEnabled(false);
        converter_->Resume();
        MarkRows(TRowState::rsPaused, TRowState::rsConverting);
        ResumeClock();
        return;
    }
    request_ = TBatchRequest::brNone;
    // A list restored at start-up has had no add to load the libraries.
    if (!LibrariesReady())
        return;
    // Completed rows are not converted again (their outputs stay as they are) until
    // "重新转换" sets them back.
    if (jobs_.ResetForStart() == 0) {
        context_.information(this,
                             QStringLiteral("列表中的文件都已转换完成。\n要再次转换某个文件，请在它的右键菜单中选择“重新转换”。"),
                             QStringLiteral("提示"));
        return;
    }
    for (int row = 0; row < jobs_.Count(); ++row)
        ShowRow(row);
    BuildTasksFromRows(); // rows that cannot start are marked "失败" there
    if (!startRefusals_.isEmpty()) {
        context_.warning(this, QStringLiteral("以下文件不能开始转换：\n\n%1").arg(startRefusals_.join(QLatin1Char('\n'))),
                         windowTitle());
    }
    if (converter_->TasksCount() == 0) {
        context_.information(this, QStringLiteral("列表中没有可以转换的文件！"), QStringLiteral("提示"));
        return;
    }
    static const TThreadPriority kPriorities[] = {tpIdle, tpLowest, tpLower, tpNormal};
    converter_->SetThreadPriority(kPriorities[std::clamp(priorityBox_->currentIndex(), 0, 3)]);
    SetRunningControls(true);
    batchRunning_ = true;
    terminationsHandled_ = 0;
    batchEndArrived_ = false;
    failures_.clear();
    sleepPaused_ = false;
    HoldSleep();

    // The pace: each task's expected media time, the source's (within the window cut).
    pace_.assign(static_cast<size_t>(jobs_.TaskCount()), TTaskPace());
    for (int task = 0; task < jobs_.TaskCount(); ++task) {
        const TJobRow& job = jobs_.Row(jobs_.RowOfTask(task));
        int64_t total_us = context_.sourceDuration_us ? context_.sourceDuration_us(job.input.FileName) : -1;
        if (total_us > 0 && job.input.StartTime != NO_TIME_VALUE && job.input.StartTime > 0)
            total_us = std::max<int64_t>(total_us - job.input.StartTime, 0);
        if (job.output.RecordingTime != NO_TIME_VALUE && job.output.RecordingTime > 0)
            total_us = total_us > 0 ? std::min(total_us, job.output.RecordingTime) : job.output.RecordingTime;
        pace_[static_cast<size_t>(task)].total_us = total_us;
    }
    pausedTotal_us_ = 0;
    pausedSince_us_ = -1;
    batchClock_.start();

    converter_->OnProgress = [this](TCustomConverter*, PProgressInfo info) { TaskProgress(*info); };
    // A termination runs on a thread of its own: its record is copied and posted to the
    // main thread without waiting (a wait would deadlock against Stop(true)).
    converter_->OnTerminate = [this](TCustomConverter*, const TTerminateInfo& info) {
        MainThreadDispatcher::Instance().Post([this, copy = info] { TaskTerminated(copy); });
    };
    const int files = std::min(simultaneousBox_->currentIndex() + 1, converter_->TasksCount());
    converter_->StartTask(files);
}

void TMainWindow::PauseBatch()
{
    request_ = TBatchRequest::brPause;
    pauseTool_->setEnabled(false);
    startTool_->setEnabled(true);
    converter_->Pause();
    PauseClock();
    MarkRows(TRowState::rsConverting, TRowState::rsPaused);
}

void TMainWindow::MarkRows(TRowState from, TRowState to)
{
    for (int row = 0; row < jobs_.Count(); ++row) {
        if (jobs_.Row(row).state == from) {
            jobs_.SetState(row, to);
            ShowRow(row);
        }
    }
}

void TMainWindow::StopBatch()
{
    if (!context_.confirm(this, QStringLiteral("您确实要终止目前的转换工作吗？"), QStringLiteral("提示信息")))
        return;
    request_ = TBatchRequest::brStop;
    stopTool_->setEnabled(false);
    converter_->Stop(true);
}

void TMainWindow::TaskProgress(const TProgressInfo& info)
{
    const int row = jobs_.RowOfTask(info.TaskIndex);
    if (row < 0 || row >= jobs_.Count())
        return;
    // Without a total the bar stays as it was; the time and the state still change.
    const int percent = info.TotalDuration > 0
                            ? static_cast<int>(std::clamp<int64_t>(info.CurrentDuration * 100 / info.TotalDuration, 0, 100))
                            : jobs_.Row(row).progress_percent;
    // In whole seconds to the nearest: the last picture of 20 s starts at 19.96 s.
    jobs_.SetProgress(row, percent, static_cast<int>((info.OutputDuration + 500000) / 1000000));
    // A report still on its way when the batch paused or stopped leaves the row's state.
    if (jobs_.Row(row).state == TRowState::rsReady)
        jobs_.SetState(row, TRowState::rsConverting);
    ShowRow(row);
    if (info.TaskIndex < static_cast<int>(pace_.size())) {
        TTaskPace& pace = pace_[info.TaskIndex];
        if (info.TotalDuration > 0)
            pace.total_us = info.TotalDuration;
        pace.done_us = std::max<int64_t>(info.CurrentDuration, 0);
        if (pace.start_us < 0) {
            pace.start_us = ActiveElapsed_us();
            pace.startDone_us = pace.done_us;
        }
        ShowTimeLeft(info.TaskIndex);
    }
}

int64_t TMainWindow::ActiveElapsed_us() const
{
    if (!batchClock_.isValid())
        return 0;
    const int64_t now_us = batchClock_.nsecsElapsed() / 1000;
    return now_us - pausedTotal_us_ - (pausedSince_us_ >= 0 ? now_us - pausedSince_us_ : 0);
}

void TMainWindow::PauseClock()
{
    if (pausedSince_us_ < 0 && batchClock_.isValid())
        pausedSince_us_ = batchClock_.nsecsElapsed() / 1000;
}

void TMainWindow::ResumeClock()
{
    if (pausedSince_us_ >= 0) {
        pausedTotal_us_ += batchClock_.nsecsElapsed() / 1000 - pausedSince_us_;
        pausedSince_us_ = -1;
    }
}

void TMainWindow::ShowTimeLeft(int task)
{
    const int64_t now_us = ActiveElapsed_us();
    const TTaskPace& pace = pace_[task];
    const int64_t rowLeft_us =
        TimeLeft_us(pace.done_us - pace.startDone_us, pace.total_us - pace.startDone_us, now_us - pace.start_us);
    if (QTreeWidgetItem* item = fileList_->topLevelItem(jobs_.RowOfTask(task)))
        item->setToolTip(lcTime, QStringLiteral("剩余时间：%1")
                                     .arg(rowLeft_us < 0 ? QStringLiteral("正在估算…")
                                                         : QString::fromStdString(TimeLeftText(rowLeft_us))));
    // The whole batch: every task's media at the pace of the batch so far, but never
    // less than a running task still needs on its own (files of unequal length side by
    // side); not known while a task's length is not.
    int64_t done_us = 0, total_us = 0, longestRow_us = 0;
    bool known = true;
    for (const TTaskPace& each : pace_) {
        known = known && each.total_us > 0;
        done_us += each.done_us;
        total_us += std::max<int64_t>(each.total_us, 0);
        if (each.start_us >= 0 && each.done_us < each.total_us)
            longestRow_us = std::max(longestRow_us, TimeLeft_us(each.done_us - each.startDone_us,
                                                                each.total_us - each.startDone_us,
                                                                now_us - each.start_us));
    }
    int64_t batchLeft_us = known ? TimeLeft_us(done_us, total_us, now_us) : -1;
    if (batchLeft_us >= 0)
        batchLeft_us = std::max(batchLeft_us, longestRow_us);
    timeLeftLabel_->setText(QStringLiteral("全部文件剩余时间：%1")
                                .arg(batchLeft_us < 0 ? QStringLiteral("正在估算…")
                                                      : QString::fromStdString(TimeLeftText(batchLeft_us))));
}

void TMainWindow::ClearTimeLeft()
{
    for (int row = 0; row < fileList_->topLevelItemCount(); ++row)
        fileList_->topLevelItem(row)->setToolTip(lcTime, QString());
    timeLeftLabel_->clear();
    pace_.clear();
    batchClock_.invalidate();
}

QString TMainWindow::BatchTimeLeftText() const
{
    return timeLeftLabel_->text();
}

void TMainWindow::TaskTerminated(const TTerminateInfo& info)
{
    if (info.TaskIndex >= 0) {
        ++terminationsHandled_;
        const int row = jobs_.RowOfTask(info.TaskIndex);
        if (row >= 0 && row < jobs_.Count()) {
            if (info.Completed) {
                jobs_.SetProgress(row, 100);
                jobs_.SetState(row, TRowState::rsDone);
            } else if (info.Failed) {
                jobs_.SetState(row, TRowState::rsFailed);
            }
            ShowRow(row);
            fileList_->topLevelItem(row)->setToolTip(lcTime, QString());
        }
        if (info.TaskIndex < static_cast<int>(pace_.size())) {
            // Done: its media counts whole; failed or stopped: none of the rest is to come.
            TTaskPace& pace = pace_[info.TaskIndex];
            if (info.Completed && pace.total_us > 0)
                pace.done_us = pace.total_us;
            else
                pace.total_us = pace.done_us;
        }
        // The user reads which file failed and why in Chinese; the log keeps the
        // engine's own words.
        if (info.Failed) {
            const QString name = row >= 0 && row < jobs_.Count()
                                     ? QStringLiteral("第%1行 %2").arg(row + 1).arg(QString::fromStdString(
                                                                         FileNamePart(jobs_.Row(row).input.FileName)))
                                     : QString();
            // A conversion process that died says how (a signal, or an exit status).
            const QString reason = info.Kind == ErrorKind::ProcessDied
                                       ? QString::fromStdString(ProcessDiedReason(info.ProcessSignal, info.ProcessExitStatus))
                                       : ReasonText(info.Kind);
            failures_.push_back(QStringLiteral("%1 转换失败：%2").arg(name, reason).toStdString());
            LogMessage("***转换失败: " + (row >= 0 && row < jobs_.Count() ? jobs_.Row(row).input.FileName + ": " : "") +
                       info.ErrorText);
        }
    } else {
        batchEndArrived_ = true;
    }
    // Message boxes and the batch end run from the event loop, not inside a wait that
    // drains the dispatcher (Stop(true)).
    QTimer::singleShot(0, this, [this] {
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
        if (batchRunning_ && batchEndArrived_ && terminationsHandled_ >= jobs_.TaskCount())
            FinishBatch();
    });
}

void TMainWindow::FinishBatch()
{
    batchRunning_ = false;
    SetRunningControls(false);
    if (request_ == TBatchRequest::brStop) {
        MarkRows(TRowState::rsConverting, TRowState::rsStopped);
        MarkRows(TRowState::rsPaused, TRowState::rsStopped);
    }
    ReleaseSleep();
    ClearTimeLeft();
    NotifyBatchEnd();
    converter_->ClearTasks();
    converter_->OnProgress = nullptr;
    converter_->OnTerminate = nullptr;
    // The follow-up is for a batch that ran to its end: a user who stopped it is still
    // at the machine (and a power-off would take the stopped work away).
    if (request_ != TBatchRequest::brStop) {
        switch (followUpBox_->currentIndex()) {
        case 1: PowerOff(); break;
        case 2: OpenOutputFolder(); break;
        default: break;
        }
    }
    emit BatchEnded();
}

void TMainWindow::PowerOff()
{
    if (!context_.powerOff || !context_.powerOff())
        LogMessage("关闭计算机的请求被系统拒绝。");
}

void TMainWindow::HoldSleep()
{
    sleepHeld_ = context_.inhibitSleep && context_.inhibitSleep();
    if (!sleepHeld_)
        LogMessage("不能阻止系统休眠（没有logind）：转换照常进行。");
}

void TMainWindow::ReleaseSleep()
{
    if (sleepHeld_ && context_.releaseSleep)
        context_.releaseSleep();
    sleepHeld_ = false;
}

void TMainWindow::SystemSleeping(bool sleeping)
{
    // The system sleeps anyway (the lid, a forced suspend): the batch waits for it.
    if (sleeping && batchRunning_ && request_ != TBatchRequest::brPause && !sleepPaused_) {
        sleepPaused_ = true;
        converter_->Pause();
        PauseClock();
        MarkRows(TRowState::rsConverting, TRowState::rsPaused);
        LogMessage("系统即将休眠：转换暂停。");
    } else if (!sleeping && sleepPaused_) {
        sleepPaused_ = false;
        if (batchRunning_) {
            converter_->Resume();
            MarkRows(TRowState::rsPaused, TRowState::rsConverting);
            ResumeClock();
            LogMessage("系统已唤醒：转换继续。");
        }
    }
}

void TMainWindow::NotifyBatchEnd()
{
    // One notice for the whole batch: each row it took ended done, failed or stopped
    // (rows completed by an earlier batch are not counted again).
    const int completed = jobs_.TaskRowsIn(TRowState::rsDone);
    const int failed = jobs_.TaskRowsIn(TRowState::rsFailed) + static_cast<int>(startRefusals_.size());
    const int stopped = jobs_.TaskCount() - jobs_.TaskRowsIn(TRowState::rsDone) - jobs_.TaskRowsIn(TRowState::rsFailed);
    const QString summary = request_ == TBatchRequest::brStop ? QStringLiteral("转换已停止") : QStringLiteral("转换结束");
    const QString counts = QStringLiteral("完成 %1 个，失败 %2 个，停止 %3 个").arg(completed).arg(failed).arg(stopped);
    // The status bar says how the batch ended, not the hint of the button that started it.
    statusBar_->showMessage(QStringLiteral("%1：%2").arg(summary, counts));
    if (context_.notify)
        context_.notify(QStringLiteral("Quorvex：") + summary, counts);
}

} // namespace qv::app
