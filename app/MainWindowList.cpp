// The main window: adding files, the list drawn from its model, the tasks built at a start.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "app/MainWindow.h"
#include "app/TargetChooser.h"
#include "app/OptionsDialog.h"
#include "app/MediaInfoDialog.h"
#include "appcore/batch/FailureText.h"
#include "appcore/info/MediaInfo.h"
#include "appcore/catalogue/Catalogue.h"
#include "appcore/catalogue/JobRecords.h"
#include "appcore/settings/AppSettings.h"
#include "appcore/settings/ListSave.h"
#include "platform/PartialFiles.h"
#include "probe/AVProbe.h"
#include "runtime/MediaIO.h"

namespace qv::app {

namespace {

// Counts any name that stat() accepts as existing, whatever its kind (file, folder, pipe). Because
// stat() follows symbolic links, a link whose target is gone does not count.
bool FileExists(const std::string& name)
{
    struct stat info {};
    return ::stat(name.c_str(), &info) == 0;
}

// An output name is taken by a file, or by an output still being written under it.
bool OutputNameTaken(const std::string& name)
{
    // Each call checks for a partial file on its own. A several-file add uses TAddPass::NameTaken
    // instead, which reads the partial files from one index built once.
    return FileExists(name) || PartialFileExists(name);
}

// Drops the first character of the extension, the dot that JoinPath(stem + ExtensionOf(...)) also
// relies on, and upper-cases the rest. For example ".mp4" shows as "MP4"; a name without an
// extension gives an empty cell.
QString UpperExtension(const std::string& name)
{
    const std::string extension = ExtensionOf(name);
    return QString::fromStdString(extension.empty() ? extension : extension.substr(1)).toUpper();
}

// Why a source cannot be added before it is opened: a named pipe or a socket would keep
// the probe waiting for a writer without end. Empty when nothing is known against it.
QString RefusalBeforeOpening(const std::string& source)
{
    // Checked from the name alone, before SurveySource or the engine touches the file. AddOneFile,
    // AddFiles and AddSource each call it.
    return IsPipeOrSocket(source) ? QStringLiteral("命名管道或套接字，不能作为源文件") : QString();
}

// Builds the "name（reason）" entries that ShowUnadded lists. The parentheses are the full-width
// ones used in the other messages.
QString Unadded(const std::string& source, const QString& reason)
{
    return QStringLiteral("%1（%2）").arg(QString::fromStdString(source), reason);
}

// At most this many names in one message; the rest are counted.
constexpr int kUnaddedShown = 20;

// How often files handed over by a second start try again to be added.
constexpr int kHandedRetry_ms = 500;

} // namespace

// Holds the state shared by one several-file add. AddFiles creates it on the stack, and each
// AddSource call of that add reads and updates it. A single-file add passes nullptr instead.
struct TMainWindow::TAddPass {
    QStringList unadded;        // "name（reason）", shown once at the end
    bool engineChecked = false; // the engine took the pass's options
    // Rows actually appended in this pass. AddFiles logs, refreshes the controls and schedules a
    // save only when this is above zero.
    int added = 0;
    TPartialFileIndex partials; // the output folder's names being written, listed once
    std::string treeRoot;       // the deepest folder the pass's sources share

    // The returned test captures this pass, so it may only be used while the pass is alive.
    // AddSource hands it straight to jobs_.FreeOutputName.
    TNameTest NameTaken()
    {
        return [this](const std::string& name) { return FileExists(name) || partials.Exists(name); };
    }
};

// The generic ErrorKind::Failure is replaced by the kind the caller expects at that step. For
// example, a failed AddTask is reported as InputUnreadable. Any other kind is passed through to
// FailureReason unchanged.
QString ReasonText(ErrorKind kind, ErrorKind unspecific)
{
    return QString::fromUtf8(FailureReason(kind == ErrorKind::Failure ? unspecific : kind));
}

// Text of the state column. A value outside the listed states gives an empty cell.
QString RowStateText(TRowState state)
{
    switch (state) {
    case TRowState::rsReady: return QStringLiteral("准备");
    case TRowState::rsConverting: return QStringLiteral("转换中...");
    case TRowState::rsPaused: return QStringLiteral("暂停");
    case TRowState::rsStopped: return QStringLiteral("停止");
    case TRowState::rsDone: return QStringLiteral("完成");
    case TRowState::rsFailed: return QStringLiteral("失败");
    }
    return QString();
}

// Each message is framed by empty lines so that entries stand apart in the log pane.
void TMainWindow::LogMessage(const std::string& text)
{
    log_->appendPlainText(QString());
    log_->appendPlainText(QString::fromStdString(text));
    log_->appendPlainText(QString());
}

// Returns an empty string for a row that the widget does not have.
QString TMainWindow::Cell(int row, int column) const
{
    const QTreeWidgetItem* item = fileList_->topLevelItem(row);
    return item ? item->text(column) : QString();
}

// Returns -1 both for a missing row and for a row whose progress ShowRow stored as an empty
// QVariant (a negative percentage in the model).
int TMainWindow::Progress(int row) const
{
    const QTreeWidgetItem* item = fileList_->topLevelItem(row);
    const QVariant value = item ? item->data(lcProgress, Qt::UserRole) : QVariant();
    return value.isValid() ? value.toInt() : -1;
}

// The libraries are loaded on first use from the LibAV folder beside the executable. A failed load
// is logged and tried again on the next call, so every add path can call this first and simply
// return on false.
bool TMainWindow::LibrariesReady()
{
    if (converter_->LibraryLoaded())
        return true;
    if (converter_->LoadLibraries(ExecutableFolder() + "/LibAV"))
        return true;
    LogMessage(converter_->LastErrorMessage());
    return false;
}

// Runs before each add dialog. The clip box is cleared, and it is only enabled where clipping
// applies (the one-file add). The pending job is reset so that no choice from an earlier add
// carries over.
bool TMainWindow::BeginAdd(bool clipAllowed)
{
    optionsDialog_->ClipCheckBox()->setChecked(false);
    optionsDialog_->ClipCheckBox()->setEnabled(clipAllowed);
    context_.PendingJob.Reset();
    return LibrariesReady();
}

// Steps in order: choose the file, refuse pipes and sockets, probe once, let the chooser set the
// target, then AddSource with single=true and the summary already read, so the file is not probed
// twice.
void TMainWindow::AddOneFile()
{
    if (!BeginAdd(true))
        return;
    const std::string source = context_.chooseFile(this);
    // An empty name, or a file that no longer exists, ends the add without a message.
    if (source.empty() || !FileExists(source))
        return;
    if (const QString refusal = RefusalBeforeOpening(source); !refusal.isEmpty()) {
        ShowUnadded({Unadded(source, refusal)});
        return;
    }
    // A file the libraries cannot read is refused before any choice is made for it.
    const TSourceSummary summary = SurveySource(source);
    if (!summary.readable) {
        LogMessage("***文件打开失败 " + summary.error);
        context_.information(this, QStringLiteral("无法识别的音频或视频文件！") + QString::fromStdString(source),
                             QStringLiteral("提示"));
        return;
    }
    context_.PendingJob.SourceFile = source;
    // A cancelled chooser leaves the list unchanged.
    if (!chooser_->Choose())
        return;
    AddSource(source, true, nullptr, &summary);
}

// Reads all files on worker threads while a nested event loop keeps the window responsive. Returns
// false, leaving summaries untouched, when readingCancelled_ was set during the wait; that flag
// and readingLoop_ are shared with whoever ends the loop early.
bool TMainWindow::ReadSources(const std::vector<std::string>& files, std::vector<TSourceSummary>& summaries)
{
    // The add menu and drops are off meanwhile; the list stays as it is.
    const bool addOn = addTool_->isEnabled(), startOn = startTool_->isEnabled(), clearOn = clearTool_->isEnabled();
    // Restored to their earlier states below, not simply re-enabled, so a button that was off
    // before stays off.
    addTool_->setEnabled(false);
    startTool_->setEnabled(false);
    clearTool_->setEnabled(false);
    QEventLoop loop;
    readingLoop_ = &loop;
    readingCancelled_ = false;
    {
        // idealThreadCount() can report -1 or 0 when the count is unknown, so at least one worker
        // is used. The finish callback quits the loop through a queued call, so the quit is posted
        // to the loop's thread even if a worker runs the callback.
        TSourceSurvey survey(files, std::max(1, QThread::idealThreadCount()), [&loop] {
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        // Declared after survey so it is destroyed first; its lambda holds survey by reference.
        // Every 100 ms the status bar shows progress such as "12 / 40".
        QTimer count;
        connect(&count, &QTimer::timeout, this, [&] {
            statusBar_->showMessage(QStringLiteral("正在读取文件：%1 / %2").arg(survey.Done()).arg(survey.Count()));
        });
        count.start(100);
        loop.exec();
        // Cleared inside the block, before survey is destroyed, so nothing can reach a loop that
        // no longer runs.
        readingLoop_ = nullptr;
        if (!readingCancelled_) {
            // Index-aligned with files: summaries[i] describes files[i]. AddFiles relies on this
            // alignment.
            summaries.clear();
            for (int index = 0; index < survey.Count(); ++index)
                summaries.push_back(survey.Summary(index));
        }
    }
    statusBar_->clearMessage();
    addTool_->setEnabled(addOn);
    startTool_->setEnabled(startOn);
    clearTool_->setEnabled(clearOn);
    return !readingCancelled_;
}

// A trial run: a task is created and given the output, then removed again, whatever the result.
// Copies of the options are passed, so the engine can adjust them without changing the caller's.
// On failure, reason and refusal carry the engine's message and error for the caller's dialog.
TMainWindow::TAddOutcome TMainWindow::EngineCheck(const TInputOptions& input, const TOutputOptions& output,
                                                  std::string& reason, TConverterError& refusal)
{
    TInputOptions givenInput = input;
    const int task = converter_->AddTask(input.FileName, &givenInput);
    if (task < 0) {
        reason = converter_->LastErrorMessage();
        refusal = converter_->LastError();
        LogMessage("***打开文件失败: " + reason);
        return TAddOutcome::aoTaskRefused;
    }
    TOutputOptions given = output;
    const bool taken = converter_->SetOutputFile(task, output.FileName, &given);
    // On success reason is empty, but refusal is still filled from LastError().
    reason = taken ? std::string() : converter_->LastErrorMessage();
    refusal = converter_->LastError();
    // Removed in both outcomes, so no engine task outlives the check; BuildTasksFromRows makes the
    // real tasks at the start.
    converter_->RemoveTask(task);
    if (taken)
        return TAddOutcome::aoAdded;
    LogMessage("***不能进行正常转换: " + reason);
    return TAddOutcome::aoOutputRefused;
}

// Clipping is disabled here: one clip window cannot suit several files.
void TMainWindow::AddSeveralFiles()
{
    if (!BeginAdd(false))
        return;
    AddFiles(context_.chooseFiles(this));
}

// Steps: set aside pipes and sockets, read the rest in parallel, set aside unreadable files, let
// the chooser decide the target using the last readable file, add each in the given order, then
// report the set-aside files in one message.
void TMainWindow::AddFiles(const std::vector<std::string>& given)
{
    if (given.empty() || !LibrariesReady())
        return;
    // Pipes, sockets and files the libraries cannot read are set aside before the options
    // dialog looks at the last file; each file is read once, here.
    TAddPass pass;
    std::vector<std::string> candidates;
    for (const std::string& file : given) {
        if (const QString refusal = RefusalBeforeOpening(file); !refusal.isEmpty())
            pass.unadded << Unadded(file, refusal);
        else
            candidates.push_back(file);
    }
    std::vector<TSourceSummary> read;
    // Only a cancelled read ends here. Files already set aside are then not reported either.
    if (!ReadSources(candidates, read))
        return; // the window was closed meanwhile
    std::vector<std::string> files;
    std::vector<TSourceSummary> summaries;
    // read lines up with candidates index by index, as ReadSources fills it.
    for (size_t index = 0; index < candidates.size(); ++index) {
        if (!read[index].readable) {
            LogMessage("***文件打开失败 " + read[index].error);
            pass.unadded << Unadded(candidates[index], QStringLiteral("无法识别的音频或视频文件"));
            continue;
        }
        files.push_back(candidates[index]);
        summaries.push_back(read[index]);
    }
    // Computed from the readable files only, so a file that was set aside does not make the shared
    // folder shallower.
    pass.treeRoot = CommonFolder(files);
    if (!files.empty()) {
        context_.PendingJob.Reset();
        // The options the dialog shows are worked out for the last file, but they apply to every
        // file of the pass.
        context_.PendingJob.SourceFile = files.back();
        optionsDialog_->ClipCheckBox()->setChecked(false);
        optionsDialog_->ClipCheckBox()->setEnabled(false);
        // Cancelling drops the whole pass: nothing is added and the set-aside list is not shown.
        if (!chooser_->Choose())
            return;
    }
    // In the order given. Only the last row added is opened in the player panel, not
    // each on its way (a folder of hundreds of files).
    const int rowsBefore = fileList_->topLevelItemCount();
    suppressPreview_ = true;
    for (size_t index = 0; index < files.size(); ++index) {
        // A file that vanished since it was read stops the pass. It and the files after it are
        // neither added nor listed.
        if (!FileExists(files[index]))
            break;
        const TAddOutcome outcome = AddSource(files[index], false, &pass, &summaries[index]);
        // Only a refused engine task or a full list stops the loop. Files refused for no sound, no
        // readable content or their output are listed, and the pass goes on.
        if (outcome == TAddOutcome::aoTaskRefused || outcome == TAddOutcome::aoListFull)
            break;
    }
    suppressPreview_ = false;
    if (pass.added > 0) {
        LogMessage("装入成功: " + std::to_string(pass.added) + "个文件.");
        UpdateListControls();
        ScheduleListSave();
    }
    if (fileList_->topLevelItemCount() > 0) {
        SelectRow(fileList_->topLevelItemCount() - 1);
        fileList_->setFocus();
        // The preview is opened only when this add appended rows, and then only for the last one,
        // because suppressPreview_ kept it shut during the loop.
        if (fileList_->topLevelItemCount() > rowsBefore)
            RowSelected();
    }
    ShowUnadded(pass.unadded);
}

void TMainWindow::TakeHandedFiles(const std::vector<std::string>& files)
{
    // Brings the window forward for files passed in by a second start of the program.
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
    // Appended, so files handed over in quick succession gather into one later add.
    handedFiles_.insert(handedFiles_.end(), files.begin(), files.end());
    // Added from the event loop, never inside the caller's own handling.
    QTimer::singleShot(0, this, [this] { AddHandedFilesWhenFree(); });
}

// Retries every kHandedRetry_ms while a batch runs, a read is under way or a modal dialog is open.
// Otherwise it adds everything queued so far in one AddFiles call.
void TMainWindow::AddHandedFilesWhenFree()
{
    if (handedFiles_.empty())
        return;
    // Not in the middle of a batch or of another add: later.
    if (batchRunning_ || readingLoop_ != nullptr || QApplication::activeModalWidget() != nullptr) {
        if (batchRunning_)
            statusBar_->showMessage(QStringLiteral("转换结束后将添加%1个文件").arg(handedFiles_.size()));
        QTimer::singleShot(kHandedRetry_ms, this, [this] { AddHandedFilesWhenFree(); });
        return;
    }
    std::vector<std::string> files;
    // The queue is emptied before AddFiles runs, so files handed over during that add start a new
    // queue instead of being added twice.
    files.swap(handedFiles_);
    context_.PendingJob.Reset();
    AddFiles(files);
}

void TMainWindow::AddDropped(const std::vector<std::string>& paths)
{
    AddFilesAndFolders(paths, QStringLiteral("拖入的文件夹中没有可以转换的视频音频文件！"));
}

void TMainWindow::AddFolder()
{
    if (!BeginAdd(false))
        return;
    const std::string folder =
        context_.chooseFolder(this, QStringLiteral("选择要添加的文件夹"), QDir::homePath().toStdString());
    if (folder.empty())
        return;
    AddFilesAndFolders({folder}, QStringLiteral("所选文件夹中没有可以转换的视频音频文件！"));
}

// Expands folders into their media files and passes everything else through unchanged. AddFiles
// then filters and reports the files.
void TMainWindow::AddFilesAndFolders(const std::vector<std::string>& paths, const QString& noFiles)
{
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    for (const std::string& path : paths) {
        std::error_code error;
        // symlink_status does not follow links, so a link to a folder is treated as a file here. A
        // path whose status cannot be read also falls through as a file and is refused later by
        // the readers.
        if (!fs::is_directory(fs::symlink_status(path, error))) {
            files.push_back(path);
            continue;
        }
        // A folder: its media files, its subfolders' too, in name order. Linked folders
        // are not entered (a link to a parent would never end).
        std::vector<std::string> found;
        // The standard recursive iterator does not follow linked folders by default, and
        // skip_permission_denied passes over folders it may not open. The first other error ends
        // this folder's walk, but the files found up to then are kept.
        for (fs::recursive_directory_iterator entry(path, fs::directory_options::skip_permission_denied, error), end;
             !error && entry != end; entry.increment(error)) {
            // is_directory follows links, so a link to a folder is never taken as a media file.
            // IsMediaFileName judges by the name only.
            if (!entry->is_directory(error) && IsMediaFileName(entry->path().string()))
                found.push_back(entry->path().string());
        }
        // Each folder's files are sorted by plain string order on their own. The folders
        // themselves keep the order they were given in.
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    // Reached only when every path given was a folder without any media file.
    if (files.empty()) {
        context_.information(this, noFiles, QStringLiteral("提示"));
        return;
    }
    context_.PendingJob.Reset();
    AddFiles(files);
}

// With 25 entries, for example, the first 20 are shown, followed by a line counting the other 5;
// the heading gives the full count of 25.
void TMainWindow::ShowUnadded(const QStringList& unadded)
{
    if (unadded.isEmpty())
        return;
    QStringList lines = unadded.mid(0, kUnaddedShown);
    if (unadded.size() > kUnaddedShown)
        lines << QStringLiteral("……另有%1个文件").arg(unadded.size() - kUnaddedShown);
    context_.information(this,
                         QStringLiteral("以下%1个文件无法添加到转换列表：\n\n%2")
                             .arg(unadded.size())
                             .arg(lines.join(QLatin1Char('\n'))),
                         QStringLiteral("提示"));
}

// Appends one row to jobs_ and the widget, or refuses with an outcome. When called alone (pass ==
// nullptr) it also selects the row, logs and saves. In a pass, AddFiles does that once at the end,
// and the pass decides whether the engine still has to check.
TMainWindow::TAddOutcome TMainWindow::AddSource(const std::string& source, bool single, TAddPass* pass,
                                                const TSourceSummary* known)
{
    if (!LibrariesReady())
        return TAddOutcome::aoTaskRefused;
    // Alone, a refusal is shown at once; in a pass, it is listed at the pass's end.
    auto refuse = [&](const QString& reason, const QString& alone) {
        if (pass != nullptr)
            pass->unadded << Unadded(source, reason);
        else
            context_.information(this, alone, QStringLiteral("提示"));
    };
    TPendingJob& job = context_.PendingJob;
    job.SourceFile = source;
    // Shown at once even in a pass. AddFiles stops on aoListFull, so this message appears only
    // once.
    if (jobs_.Full()) {
        context_.information(this, QStringLiteral("转换列表已满（最多%1个文件），请先转换或移除一些文件！").arg(TJobList::MAX_ROWS),
                             QStringLiteral("提示"));
        return TAddOutcome::aoListFull;
    }
    TInputOptions input = BuildInputOptions(job);

    if (const QString refusal = RefusalBeforeOpening(source); !refusal.isEmpty()) {
        refuse(refusal, Unadded(source, refusal));
        return TAddOutcome::aoProbeFailed;
    }
    // A summary passed in saves a second probe. Callers only pass summaries of readable files.
    const TSourceSummary summary = known != nullptr ? *known : SurveySource(source);
    if (!summary.readable) {
        // A summary passed in was already logged by the caller that probed it.
        if (known == nullptr)
            LogMessage("***文件打开失败 " + summary.error);
        refuse(QStringLiteral("无法识别的音频或视频文件"),
               QStringLiteral("无法识别的音频或视频文件！") + QString::fromStdString(source));
        return TAddOutcome::aoProbeFailed;
    }
    // A sound-only target needs sound to convert.
    if (job.JobAudioOnly && summary.audioStreams == 0) {
        const QString reason = QStringLiteral("该文件没有音频，不能转换为音频格式");
        LogMessage("***没有音频流: " + source);
        refuse(reason, QStringLiteral("不能添加 %1：%2。").arg(QString::fromStdString(source), reason));
        return TAddOutcome::aoNoSound;
    }
    TSourcePicture picture;
    picture.width = summary.width;
    picture.height = summary.height;

    // The name the target gives (one file: as the dialog made it; several: the source's
    // name), filled into the user's template, in the output folder or the subfolder the
    // source's tree keeps; then the collision rule.
    const std::string stem =
        single ? WithoutExtension(FileNamePart(job.OutputFile)) : WithoutExtension(FileNamePart(source));
    const std::string folder = single ? job.OutputFile.substr(0, job.OutputFile.size() - FileNamePart(job.OutputFile).size())
                                      : context_.OutputFolder;
    std::string note;
    // This path only feeds BuildOutputOptions. The final name comes from PlannedOutputName and
    // FreeOutputName below.
    TOutputOptions output = BuildOutputOptions(job, JoinPath(folder, stem + ExtensionOf(job.OutputFile)), picture, note);
    if (!note.empty())
        LogMessage(note);
    TNameFields fields;
    fields.name = stem;
    // A target code that FindTarget does not know leaves fields.target as it was.
    if (const TTarget* target = FindTarget(context_.TargetCode))
        fields.target = target->caption;
    // The size after the output options apply, for example after a resize, so that a template
    // using the size names the picture actually written.
    const TSourcePicture outputPicture = OutputPicture(output, picture);
    fields.width = outputPicture.width;
    fields.height = outputPicture.height;
    // Empty for a single add: no source tree is kept.
    const std::string treeRoot = pass != nullptr ? pass->treeRoot : std::string();
    std::string name = PlannedOutputName(folder, naming_, treeRoot, source, fields, ExtensionOf(job.OutputFile));
    // PlannedOutputName returns an empty name when a kept subfolder would lead out of the output
    // folder.
    if (name.empty()) {
        const QString reason = QStringLiteral("它的源文件夹结构会通过符号链接指向输出文件夹之外");
        LogMessage("***输出文件夹之外: " + source);
        refuse(reason, QStringLiteral("不能添加 %1：%2。").arg(QString::fromStdString(source), reason));
        return TAddOutcome::aoOutputRefused;
    }
    const std::string subfolder = naming_.keepTree ? SubfolderUnder(treeRoot, source) : std::string();
    // Index 1 of overwriteBox_ is the overwrite mode passed on. In a pass, the partial-file index
    // is read once; a single add checks partial files by name each time.
    name = jobs_.FreeOutputName(name, overwriteBox_->currentIndex() == 1,
                                pass != nullptr ? pass->NameTaken() : TNameTest(OutputNameTaken), source);
    output.FileName = name;
    // A name that still exists after FreeOutputName was kept on purpose. The engine is told to
    // write over it by an extra "y=" line; ExtOptions lines are separated by newlines.
    if (FileExists(name)) // "直接覆盖该文件"
        output.ExtOptions += std::string(output.ExtOptions.empty() ? "" : "\n") + "y=";

    // The row's task is built at the start; here the engine checks the records once: for
    // the one file, or for the first file of a pass (its options are the pass's).
    TAddOutcome outcome = TAddOutcome::aoAdded;
    // In a pass, engineChecked turns true only after a successful check. If the first file's
    // output is refused, the next file is checked again.
    if (pass == nullptr || !pass->engineChecked) {
        TConverterError refusal;
        std::string reason;
        const TAddOutcome checked = EngineCheck(input, output, reason, refusal);
        if (checked == TAddOutcome::aoTaskRefused)
            return checked;
        // Alone, a refused output ends the add with a dialog. An output that another row already
        // writes gets its own wording instead of the engine's message.
        if (checked == TAddOutcome::aoOutputRefused && single) {
            context_.information(this,
                                 QStringLiteral("不能添加 %1：输出文件 %2 不能写（%3）。")
                                     .arg(QString::fromStdString(source), QString::fromStdString(name),
                                          refusal.Kind == ErrorKind::OutputOfAnotherTask
                                              ? QStringLiteral("它已是列表中另一行的输出文件")
                                              : QString::fromStdString(reason)),
                                 QStringLiteral("提示"));
            return TAddOutcome::aoOutputRefused;
        }
        // In a pass the row is still appended. The outcome tells AddFiles to carry on, and
        // BuildTasksFromRows reports the output again at the start.
        if (checked == TAddOutcome::aoOutputRefused)
            outcome = checked; // the several-file add still lists it
        else if (pass != nullptr)
            pass->engineChecked = true;
    }

    // Remembered for the preview panel, which opens later through RowSelected.
    previewFile_ = source;
    jobs_.Add(input, output, subfolder);
    AppendRow();
    // Only the new row needs a number. Renumber is for removals and moves.
    fileList_->topLevelItem(jobs_.Count() - 1)->setText(lcNumber, QString::number(jobs_.Count()));
    // In a pass, selection, controls and saving are left to AddFiles so they happen once.
    if (pass != nullptr) {
        ++pass->added;
        return outcome;
    }
    SelectRow(jobs_.Count() - 1);
    fileList_->setFocus();
    LogMessage("装入成功.");
    UpdateListControls();
    ScheduleListSave();
    return outcome;
}

// Expects jobs_ to already hold the row; ShowRow draws nothing for a row the model lacks.
void TMainWindow::AppendRow()
{
    fileList_->addTopLevelItem(new QTreeWidgetItem);
    ShowRow(fileList_->topLevelItemCount() - 1);
}

// Redraws one widget row from the model row of the same index. A widget row without a model row is
// left as it is.
void TMainWindow::ShowRow(int row)
{
    QTreeWidgetItem* item = fileList_->topLevelItem(row);
    if (item == nullptr || row >= jobs_.Count())
        return;
    const TJobRow& job = jobs_.Row(row);
    const QString source = QString::fromStdString(job.input.FileName);
    if (job.joined.empty()) {
        item->setText(lcSource, source);
        item->setToolTip(lcSource, source);
    } else {
        // A joined row: the first source, how many, and all of them in the tooltip.
        item->setText(lcSource, QStringLiteral("%1 等%2个文件").arg(source).arg(job.joined.size() + 1));
        QStringList all;
        for (const std::string& each : TJobList::Sources(job))
            all << QString::fromStdString(each);
        item->setToolTip(lcSource, QStringLiteral("合并为一个文件：\n") + all.join(QLatin1Char('\n')));
    }
    item->setText(lcSourceFormat, UpperExtension(job.input.FileName));
    item->setText(lcTargetFormat, UpperExtension(job.output.FileName));
    // A negative converted_s shows as "0".
    item->setText(lcTime, job.converted_s < 0 ? QStringLiteral("0") : QStringLiteral("%1   (秒)").arg(job.converted_s));
    // A negative percentage is stored as an empty QVariant, which Progress reads back as -1.
    item->setData(lcProgress, Qt::UserRole, job.progress_percent < 0 ? QVariant() : QVariant(job.progress_percent));
    item->setText(lcState, RowStateText(job.state));
}

// Numbers are 1-based, matching the "第%1行" wording of messages.
void TMainWindow::Renumber()
{
    for (int row = 0; row < fileList_->topLevelItemCount(); ++row)
        fileList_->topLevelItem(row)->setText(lcNumber, QString::number(row + 1));
}

// An index outside the list is ignored.
void TMainWindow::SelectRow(int row)
{
    if (QTreeWidgetItem* item = fileList_->topLevelItem(row)) {
        fileList_->setCurrentItem(item);
        item->setSelected(true);
    }
}

// Returns -1 when the current item is not selected, when it is not a top-level row, or when the
// widget holds more rows than the model.
int TMainWindow::SelectedRow() const
{
    QTreeWidgetItem* item = fileList_->currentItem();
    const int row = item != nullptr && item->isSelected() ? fileList_->indexOfTopLevelItem(item) : -1;
    return row < jobs_.Count() ? row : -1;
}

// Ascending order, limited to rows present both in the widget and in the model. JoinSelectedRows
// relies on the ascending order.
std::vector<int> TMainWindow::SelectedRows() const
{
    std::vector<int> rows;
    for (int row = 0; row < fileList_->topLevelItemCount() && row < jobs_.Count(); ++row) {
        if (fileList_->topLevelItem(row)->isSelected())
            rows.push_back(row);
    }
    return rows;
}

// Opens the context menu for the selection, after moving the current row to the clicked one where
// needed.
void TMainWindow::ShowRowMenu(const QPoint& at)
{
    // A click on a row of a selection keeps the selection; elsewhere it selects that row.
    if (QTreeWidgetItem* item = fileList_->itemAt(at)) {
        if (item->isSelected())
            fileList_->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
        else
            fileList_->setCurrentItem(item);
    }
    const int row = SelectedRow();
    if (row < 0)
        return;
    QMenu menu(this);
    menu.addAction(QStringLiteral("合并为一个文件"), this, &TMainWindow::JoinSelectedRows)
        ->setEnabled(!batchRunning_ && SelectedRows().size() >= 2);
    QAction* reconvert = menu.addAction(QStringLiteral("重新转换"), this, &TMainWindow::ReconvertSelectedRow);
    const TRowState state = jobs_.Row(row).state;
    // Only finished or failed rows can be set to convert again, and never during a batch.
    reconvert->setEnabled(!batchRunning_ && (state == TRowState::rsDone || state == TRowState::rsFailed));
    menu.addSeparator();
    menu.addAction(QStringLiteral("信息"), this, &TMainWindow::ShowMediaInfo);
    menu.addAction(QStringLiteral("移除"), this, &TMainWindow::RemoveSelectedRow)->setEnabled(!batchRunning_);
    menu.exec(fileList_->viewport()->mapToGlobal(at));
}

// Merges the selected rows into the first one. Every source is checked again, the first row's
// output is pinned to the first source's properties, then the model and the widget are joined.
void TMainWindow::JoinSelectedRows()
{
    const std::vector<int> rows = SelectedRows();
    if (batchRunning_ || rows.size() < 2 || !LibrariesReady())
        return;
    // Every source once more as it is now: readable, and all with picture or all without,
    // all with sound or all without.
    std::vector<std::string> sources;
    // Sources of rows that are already joined are expanded, so a joined row with 2 sources plus a
    // plain row makes 3 sources.
    for (const int row : rows) {
        for (const std::string& source : TJobList::Sources(jobs_.Row(row)))
            sources.push_back(source);
    }
    QStringList problems;
    for (const int row : rows) {
        // A time window is the window of one source; the joined output has none.
        const TJobRow& job = jobs_.Row(row);
        if (job.input.StartTime != NO_TIME_VALUE || job.output.RecordingTime != NO_TIME_VALUE)
            problems << QStringLiteral("第%1行设定了截取的时间段").arg(row + 1);
    }
    // Example: of 3 sources, 2 have a picture, so pictures is 2, neither 0 nor 3, and a problem is
    // listed. An unreadable source counts as having neither picture nor sound.
    int pictures = 0, sounds = 0;
    for (const std::string& source : sources) {
        const TSourceSummary summary = SurveySource(source);
        if (!summary.readable)
            problems << Unadded(source, QStringLiteral("无法识别的音频或视频文件"));
        pictures += summary.width > 0 ? 1 : 0;
        sounds += summary.audioStreams > 0 ? 1 : 0;
    }
    const int count = static_cast<int>(sources.size());
    if (pictures != 0 && pictures != count)
        problems << QStringLiteral("有的文件有视频画面，有的没有");
    if (sounds != 0 && sounds != count)
        problems << QStringLiteral("有的文件有音频，有的没有");
    if (!problems.isEmpty()) {
        context_.information(this, QStringLiteral("所选的%1个文件不能合并为一个文件：\n\n%2")
                                       .arg(count)
                                       .arg(problems.join(QLatin1Char('\n'))),
                             QStringLiteral("提示"));
        return;
    }
    // The output keeps the first row's options; what follows the source there (its picture
    // size and rate, sound rate and channels) is fixed to the first source's, so that the
    // later sources are brought to it.
    TJobRow first = jobs_.Row(rows.front());
    TAVProbe& probe = converter_->Probe();
    // If the probe cannot load the first source, the output is left unchanged and the join still
    // goes ahead.
    if (probe.LoadFile(first.input.FileName)) {
        const TSourcePicture picture = OutputPicture(first.output, SourcePictureOf(probe));
        // Filled only where the user set nothing. A 1280x720 source, for example, gives
        // "1280x720".
        if (first.output.FrameSize.empty() && picture.width > 0)
            first.output.FrameSize = std::to_string(picture.width) + "x" + std::to_string(picture.height);
        TVideoStreamInfo video;
        if (probe.FirstVideoStream() >= 0)
            probe.GetVideoStreamInfo(probe.FirstVideoStream(), video);
        // Written as numerator/denominator, for example "30000/1001", and only when both parts are
        // positive.
        if (first.output.FrameRate.empty() && picture.width > 0 && video.FrameRateNum > 0 && video.FrameRateDen > 0)
            first.output.FrameRate = std::to_string(video.FrameRateNum) + "/" + std::to_string(video.FrameRateDen);
        TAudioStreamInfo sound;
        if (probe.FirstAudioStream() >= 0)
            probe.GetAudioStreamInfo(probe.FirstAudioStream(), sound);
        if (first.output.AudioSampleRate <= 0 && sound.SampleRate > 0)
            first.output.AudioSampleRate = sound.SampleRate;
        if (first.output.AudioChannels <= 0 && sound.Channels > 0)
            first.output.AudioChannels = sound.Channels;
        // The probe belongs to the converter and is shared, so it is closed before going on.
        probe.Close();
    }
    // The model is changed first, the output then the join. The widget rows are removed
    // afterwards.
    jobs_.SetOutput(rows.front(), first.output);
    jobs_.Join(rows);
    suppressPreview_ = true;
    // Walks backwards and stops before the first selected row, so deleting a row never shifts the
    // index of one still to be deleted.
    for (auto row = rows.rbegin(); row + 1 != rows.rend(); ++row)
        delete fileList_->takeTopLevelItem(*row);
    ShowRow(rows.front());
    Renumber();
    fileList_->clearSelection();
    SelectRow(rows.front());
    suppressPreview_ = false;
    LogMessage("合并为一个文件: " + std::to_string(count) + "个文件 -> " + first.output.FileName);
    ScheduleListSave();
}

// jobs_.Reconvert decides whether the row may be reset; on false nothing is redrawn.
void TMainWindow::ReconvertSelectedRow()
{
    const int row = SelectedRow();
    if (batchRunning_ || row < 0 || !jobs_.Reconvert(row))
        return;
    ShowRow(row);
    LogMessage("重新转换: " + jobs_.Row(row).input.FileName);
}

// Each list button exists as an active and an inert widget; exactly one of the pair is visible.
void TMainWindow::ShowListButton(TListButton button, bool active)
{
    activeButtons_[button]->setVisible(active);
    inertButtons_[button]->setVisible(!active);
}

void TMainWindow::SetListButtons(bool active)
{
    for (TListButton button : {lbRemove, lbUp, lbDown, lbClear})
        ShowListButton(button, active);
}

// The remove button is left out: it depends on a selection, which RowSelected handles.
void TMainWindow::UpdateListControls()
{
    // The "ready" state: rows to work on.
    const bool rows = fileList_->topLevelItemCount() > 0;
    SetListButtons(rows);
    removeTool_->setEnabled(rows);
    clearTool_->setEnabled(rows);
    startTool_->setEnabled(rows);
}

// Removes the model row first, then the widget row with the same index. suppressPreview_ keeps the
// selection change from reopening the panel meanwhile.
void TMainWindow::RemoveSelectedRow()
{
    QTreeWidgetItem* item = fileList_->currentItem();
    if (item == nullptr || !item->isSelected()) {
        context_.information(this, QStringLiteral("请先选择您需要删除的项目！"), QStringLiteral("提示"));
        return;
    }
    const int row = fileList_->indexOfTopLevelItem(item);
    suppressPreview_ = true;
    ClosePreview();
    jobs_.Remove(row);
    delete fileList_->takeTopLevelItem(row);
    // The row selected now is the panel's file (the selection moved while the list and its
    // model were a row apart).
    if (QTreeWidgetItem* current = fileList_->currentItem()) {
        const int selected = fileList_->indexOfTopLevelItem(current);
        if (selected >= 0 && selected < jobs_.Count())
            previewFile_ = jobs_.Row(selected).input.FileName;
    }
    Renumber();
    const bool rows = fileList_->topLevelItemCount() > 0;
    // Remove stays off until a row is selected again; RowSelected turns it back on.
    ShowListButton(lbRemove, false);
    removeTool_->setEnabled(false);
    for (TListButton button : {lbUp, lbDown, lbClear})
        ShowListButton(button, rows);
    clearTool_->setEnabled(rows);
    startTool_->setEnabled(rows);
    ClosePreview();
    suppressPreview_ = false;
    ScheduleListSave();
}

// Empties the engine's tasks, the widget and the model, then saves the empty list.
void TMainWindow::ClearList()
{
    context_.PendingJob.Reset();
    converter_->ClearTasks();
    suppressPreview_ = true;
    ClosePreview();
    fileList_->clear();
    suppressPreview_ = false;
    addTool_->setEnabled(true);
    removeTool_->setEnabled(false);
    clearTool_->setEnabled(false);
    startTool_->setEnabled(false);
    SetListButtons(false);
    jobs_.Clear();
    ScheduleListSave();
}

// jobs_.Move refuses a missing row (-1) or a move past either end. Example: row 2 with delta -1
// redraws rows 2 and 1 and selects row 1.
void TMainWindow::MoveSelectedRow(int delta)
{
    QTreeWidgetItem* item = fileList_->currentItem();
    const int row = item ? fileList_->indexOfTopLevelItem(item) : -1;
    if (!jobs_.Move(row, delta))
        return;
    const int other = row + delta;
    ShowRow(row);
    ShowRow(other);
    suppressPreview_ = true;
    SelectRow(other);
    suppressPreview_ = false;
    Renumber();
    ScheduleListSave();
}

// Runs whenever the selection changes. With suppressPreview_ set it still records previewFile_ but
// neither closes nor starts the panel.
void TMainWindow::RowSelected()
{
    QTreeWidgetItem* item = fileList_->currentItem();
    if (item == nullptr || !item->isSelected()) {
        // No row selected: the panel's file is closed.
        if (!suppressPreview_)
            ClosePreview();
        return;
    }
    // Removal stays off during a batch even when a row is selected.
    if (!batchRunning_) {
        removeTool_->setEnabled(true);
        ShowListButton(lbRemove, true);
    }
    // The selected row's source shows its first picture in the panel.
    const int row = fileList_->indexOfTopLevelItem(item);
    if (row < 0 || row >= jobs_.Count())
        return;
    positionBar_->setValue(0);
    previewFile_ = jobs_.Row(row).input.FileName;
    if (suppressPreview_)
        return;
    // The preview is opened by the timer rather than here.
    previewTimer_->start();
}

// Shows the selected row's first source in the information dialog, read through the converter's
// shared probe.
void TMainWindow::ShowMediaInfo()
{
    QTreeWidgetItem* item = fileList_->currentItem();
    if (fileList_->topLevelItemCount() == 0 || item == nullptr || !item->isSelected())
        return;
    const int row = fileList_->indexOfTopLevelItem(item);
    if (row < 0 || row >= jobs_.Count())
        return;
    const std::string source = jobs_.Row(row).input.FileName;
    if (!FileExists(source) || !LibrariesReady())
        return;
    TMediaInfoTexts texts;
    if (!ReadMediaInfo(converter_->Probe(), source, texts)) {
        context_.information(this, QStringLiteral("无法识别的音频或视频文件！") + QString::fromStdString(source),
                             QStringLiteral("提示"));
        return;
    }
    infoDialog_->SetTexts(texts);
    infoDialog_->exec();
}

// Builds an engine task for every row that TakenAtStart accepts. A row that fails is marked
// failed, redrawn, logged and added to startRefusals_, and the loop goes on with the next row.
void TMainWindow::BuildTasksFromRows()
{
    MakeFolders(context_.OutputFolder);
    converter_->ClearTasks();
    jobs_.ForgetTasks();
    startRefusals_.clear();
    const bool overwrite = overwriteBox_->currentIndex() == 1;
    // One index for the whole start, so the partial files are listed once rather than once per
    // row.
    TPartialFileIndex partials; // the output folder's names being written, listed once
    // Captures partials by reference, so it is only valid during this build.
    const TNameTest nameTaken = [&](const std::string& name) { return FileExists(name) || partials.Exists(name); };
    for (int row = 0; row < jobs_.Count(); ++row) {
        const TJobRow& job = jobs_.Row(row);
        if (!TJobList::TakenAtStart(job.state))
            continue;
        const QString rowName =
            QStringLiteral("第%1行 %2").arg(row + 1).arg(QString::fromStdString(FileNamePart(job.input.FileName)));
        // The lambda captures row and rowName of the current iteration, so each refusal names its
        // own row.
        auto fail = [&](const std::string& reason, const QString& shown) {
            jobs_.SetState(row, TRowState::rsFailed);
            ShowRow(row);
            LogMessage(reason);
            startRefusals_ << QStringLiteral("%1：%2").arg(rowName, shown);
        };
        TInputOptions input = job.input;
        const int task = converter_->AddTask(input.FileName, &input);
        if (task < 0) {
            fail("***打开文件失败: " + converter_->LastErrorMessage(),
                 QStringLiteral("源文件打不开（%1）")
                     .arg(ReasonText(converter_->LastError().Kind, ErrorKind::InputUnreadable)));
            continue;
        }
        // A joined row: its further sources, in order.
        bool opened = true;
        // Further sources are added in order. The first one that fails removes the whole task, and
        // the row is skipped.
        for (const TInputOptions& joined : job.joined) {
            TInputOptions more = joined;
            if (!converter_->AddInput(task, more.FileName, &more)) {
                fail("***打开文件失败: " + converter_->LastErrorMessage(),
                     QStringLiteral("源文件 %1 打不开（%2）")
                         .arg(QString::fromStdString(FileNamePart(more.FileName)),
                              ReasonText(converter_->LastError().Kind, ErrorKind::InputUnreadable)));
                converter_->RemoveTask(task);
                opened = false;
                break;
            }
        }
        if (!opened)
            continue;
        // A kept subfolder (added, or read from a saved list) that leads out of the output
        // folder through a symbolic link made since is not written through.
        if (!job.subfolder.empty() && !SubfolderStaysInside(context_.OutputFolder, job.subfolder)) {
            converter_->RemoveTask(task);
            fail("***输出文件夹之外: " + job.subfolder,
                 QStringLiteral("输出子文件夹 %1 通过符号链接指向输出文件夹之外").arg(QString::fromStdString(job.subfolder)));
            continue;
        }
        // Chosen at start time with the same overwrite and name rules as adding, since other files
        // may have appeared since then.
        const std::string name = jobs_.OutputNameAtStart(row, context_.OutputFolder, overwrite, nameTaken);
        if (!job.subfolder.empty())
            MakeFolders(JoinPath(context_.OutputFolder, job.subfolder));
        TOutputOptions output = job.output;
        output.Join = !job.joined.empty();
        // A name kept although its file exists is meant to be written over (an earlier
        // run's output, or "直接覆盖该文件"); the engine writes over nothing otherwise.
        if (FileExists(name))
            output.ExtOptions += std::string(output.ExtOptions.empty() ? "" : "\n") + "y=";
        if (!converter_->SetOutputFile(task, name, &output)) {
            const std::string reason = converter_->LastErrorMessage();
            const TConverterError refusal = converter_->LastError();
            converter_->RemoveTask(task);
            // Another row writes the same file (under another name: a link).
            const int otherRow =
                refusal.Kind == ErrorKind::OutputOfAnotherTask ? jobs_.RowOfTask(refusal.OtherTask) : -1;
            if (otherRow >= 0)
                fail("***不能进行正常转换: " + reason,
                     QStringLiteral("输出文件 %1 与第%2行的输出文件是同一个文件，两行不能同时写它")
                         .arg(QString::fromStdString(name))
                         .arg(otherRow + 1));
            else
                fail("***不能进行正常转换: " + reason,
                     QStringLiteral("不能写输出文件 %1（%2）")
                         .arg(QString::fromStdString(name), ReasonText(refusal.Kind, ErrorKind::OutputUnwritable)));
            continue;
        }
        // Reached only by rows whose task was fully set up; the row records its task and output
        // name.
        jobs_.AddTask(row, name);
    }
}

// Without a save file nothing is saved. While a save is pending, further calls add nothing, so a
// whole pass is saved once.
void TMainWindow::ScheduleListSave()
{
    if (context_.ListSaveFile.empty() || listSavePending_)
        return;
    // Edits in a row (a several-file add) are saved once, when the event loop turns.
    listSavePending_ = true;
    QTimer::singleShot(0, this, [this] { SaveListNow(); });
}

// The pending flag is cleared before saving, so an edit made after this point schedules a fresh
// save.
void TMainWindow::SaveListNow()
{
    if (!listSavePending_)
        return;
    listSavePending_ = false;
    std::string why;
    if (!jobs_.Save(context_.ListSaveFile, why))
        LogMessage("***转换列表保存失败: " + why);
}

// Loads the saved list, sets a damaged one aside, removes partial outputs left in the saved rows'
// folders, then asks whether to restore. A declined or empty list is deleted.
void TMainWindow::RestoreSavedList()
{
    const std::string& file = context_.ListSaveFile;
    if (file.empty())
        return;
    std::vector<TSavedRow> rows;
    std::string why;
    switch (LoadFileList(file, rows, why)) {
    case TListLoad::llAbsent:
        return;
    case TListLoad::llDamaged: {
        // An empty result means the damaged file could not be renamed, which the message below
        // reflects.
        const std::string aside = SetAsideFileList(file);
        LogMessage("***保存的转换列表已损坏: " + why);
        context_.information(this,
                             aside.empty() ? QStringLiteral("上次保存的转换列表已损坏，无法恢复，已将它删除。")
                                           : QStringLiteral("上次保存的转换列表已损坏，无法恢复。\n损坏的文件已改名为：%1")
                                                 .arg(QString::fromStdString(aside)),
                             QStringLiteral("提示"));
        return;
    }
    case TListLoad::llLoaded:
        break;
    }
    // The program that saved the list was killed: its partial outputs are left over.
    std::vector<std::string> folders;
    for (const TSavedRow& row : rows) {
        const std::string folder = std::filesystem::path(row.output.FileName).parent_path().string();
        if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    for (const std::string& folder : folders)
        RemoveLeftovers(folder);
    if (rows.empty() ||
        !context_.confirm(this,
                          QStringLiteral("上次程序没有正常退出，转换列表中的%1个文件已保存下来。\n是否恢复这些文件？")
                              .arg(rows.size()),
                          QStringLiteral("恢复转换列表"))) {
        // std::remove here is the C library call that deletes the save file.
        std::remove(file.c_str());
        return;
    }
    // The rows as they were; their tasks are built at the start of a batch.
    const int rowsBefore = jobs_.Count();
    // Restore returns how many saved rows did not fit under MAX_ROWS.
    if (jobs_.Restore(rows) > 0)
        LogMessage("***保存的转换列表超过" + std::to_string(TJobList::MAX_ROWS) + "个文件，多出的没有恢复。");
    suppressPreview_ = true;
    // Only rows appended by this restore get widget rows; rows already in the list are left as
    // they are.
    for (int row = rowsBefore; row < jobs_.Count(); ++row)
        AppendRow();
    Renumber();
    UpdateListControls();
    suppressPreview_ = false;
}

} // namespace qv::app
