// The main window: adding files, the list and its job table, the rebuild at start.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "app/MainWindow.h"
#include "app/TargetChooser.h"
#include "app/OptionsDialog.h"
#include "app/MediaInfoDialog.h"
#include "appcore/info/MediaInfo.h"
#include "appcore/catalogue/JobRecords.h"
#include "appcore/settings/AppSettings.h"
#include "appcore/settings/ListSave.h"
#include "runtime/MediaIO.h"

namespace qv::app {

namespace {

bool FileExists(const std::string& name)
{
    struct stat info {};
    return ::stat(name.c_str(), &info) == 0;
}

QString UpperExtension(const std::string& name)
{
    const std::string extension = ExtensionOf(name);
    return QString::fromStdString(extension.empty() ? extension : extension.substr(1)).toUpper();
}

// Why a source cannot be added before it is opened: a named pipe or a socket would keep
// the probe waiting for a writer without end. Empty when nothing is known against it.
QString RefusalBeforeOpening(const std::string& source)
{
    return IsPipeOrSocket(source) ? QStringLiteral("命名管道或套接字，不能作为源文件") : QString();
}

QString Unadded(const std::string& source, const QString& reason)
{
    return QStringLiteral("%1（%2）").arg(QString::fromStdString(source), reason);
}

// At most this many names in one message; the rest are counted.
constexpr int kUnaddedShown = 20;

} // namespace

void TMainWindow::LogMessage(const std::string& text)
{
    log_->appendPlainText(QString());
    log_->appendPlainText(QString::fromStdString(text));
    log_->appendPlainText(QString());
}

QString TMainWindow::Cell(int row, int column) const
{
    const QTreeWidgetItem* item = fileList_->topLevelItem(row);
    return item ? item->text(column) : QString();
}

int TMainWindow::Progress(int row) const
{
    const QTreeWidgetItem* item = fileList_->topLevelItem(row);
    const QVariant value = item ? item->data(lcProgress, Qt::UserRole) : QVariant();
    return value.isValid() ? value.toInt() : -1;
}

bool TMainWindow::LibrariesReady()
{
    if (converter_->LibraryLoaded())
        return true;
    if (converter_->LoadLibraries(ExecutableFolder() + "/LibAV"))
        return true;
    LogMessage(converter_->LastErrorMessage());
    return false;
}

std::string TMainWindow::CollisionFree(const std::string& name, int exceptRow) const
{
    // Never the source of a row or the output of another row.
    const TNameTest reserved = [&](const std::string& candidate) {
        for (int row = 0; row < fileList_->topLevelItemCount(); ++row) {
            const TJobSlot& slot = jobSlots_[row];
            if (slot.state != "Full")
                continue;
            if (candidate == slot.input.FileName || (row != exceptRow && candidate == slot.output.FileName))
                return true;
        }
        return candidate == context_.PendingJob.SourceFile;
    };
    return CollisionFreeName(name, overwriteBox_->currentIndex() == 1, FileExists, reserved);
}

bool TMainWindow::BeginAdd(bool clipAllowed)
{
    optionsDialog_->ClipCheckBox()->setChecked(false);
    optionsDialog_->ClipCheckBox()->setEnabled(clipAllowed);
    context_.PendingJob.Reset();
    return LibrariesReady();
}

void TMainWindow::AddOneFile()
{
    if (!BeginAdd(true))
        return;
    const std::string source = context_.chooseFile(this);
    if (source.empty() || !FileExists(source))
        return;
    if (const QString refusal = RefusalBeforeOpening(source); !refusal.isEmpty()) {
        ShowUnadded({Unadded(source, refusal)});
        return;
    }
    context_.PendingJob.SourceFile = source;
    chooser_->exec();
    if (context_.ChooserResult == "2" || chooser_->result() != QDialog::Accepted)
        return;
    AddSource(source, true);
}

void TMainWindow::AddSeveralFiles()
{
    if (!BeginAdd(false))
        return;
    AddFiles(context_.chooseFiles(this));
}

void TMainWindow::AddFiles(const std::vector<std::string>& given)
{
    if (given.empty() || !LibrariesReady())
        return;
    // Pipes and sockets are set aside before the options dialog looks at the last file.
    QStringList unadded;
    std::vector<std::string> files;
    for (const std::string& file : given) {
        if (const QString refusal = RefusalBeforeOpening(file); !refusal.isEmpty())
            unadded << Unadded(file, refusal);
        else
            files.push_back(file);
    }
    if (!files.empty()) {
        context_.PendingJob.Reset();
        context_.PendingJob.SourceFile = files.back();
        optionsDialog_->ClipCheckBox()->setChecked(false);
        optionsDialog_->ClipCheckBox()->setEnabled(false);
        chooser_->exec();
        if (context_.ChooserResult == "2" || chooser_->result() != QDialog::Accepted)
            return;
    }
    // From the last file to the first. Only the last row added is opened in the player
    // panel, not each on its way (a folder of hundreds of files).
    const int rowsBefore = fileList_->topLevelItemCount();
    suppressPreview_ = true;
    for (auto file = files.rbegin(); file != files.rend(); ++file) {
        if (!FileExists(*file))
            break;
        const TAddOutcome outcome = AddSource(*file, false, &unadded);
        if (outcome == TAddOutcome::aoTaskRefused || outcome == TAddOutcome::aoListFull)
            break;
    }
    suppressPreview_ = false;
    Renumber();
    if (fileList_->topLevelItemCount() > 0) {
        SelectRow(fileList_->topLevelItemCount() - 1);
        fileList_->setFocus();
        if (fileList_->topLevelItemCount() > rowsBefore)
            RowSelected();
    }
    ShowUnadded(unadded);
}

void TMainWindow::AddDropped(const std::vector<std::string>& paths)
{
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    for (const std::string& path : paths) {
        std::error_code error;
        if (!fs::is_directory(fs::symlink_status(path, error))) {
            files.push_back(path);
            continue;
        }
        // A folder: its media files, its subfolders' too, in name order. Linked folders
        // are not entered (a link to a parent would never end).
        std::vector<std::string> found;
        for (fs::recursive_directory_iterator entry(path, fs::directory_options::skip_permission_denied, error), end;
             !error && entry != end; entry.increment(error)) {
            if (!entry->is_directory(error) && IsMediaFileName(entry->path().string()))
                found.push_back(entry->path().string());
        }
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    if (files.empty()) {
        context_.information(this, QStringLiteral("拖入的文件夹中没有可以转换的视频音频文件！"), QStringLiteral("提示"));
        return;
    }
    context_.PendingJob.Reset();
    AddFiles(files);
}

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

TMainWindow::TAddOutcome TMainWindow::AddSource(const std::string& source, bool single, QStringList* unadded)
{
    if (!LibrariesReady())
        return TAddOutcome::aoTaskRefused;
    TPendingJob& job = context_.PendingJob;
    job.SourceFile = source;
    const int row = fileList_->topLevelItemCount();
    if (row >= JOB_SLOT_COUNT) {
        context_.information(this, QStringLiteral("转换列表已满（最多%1个文件），请先转换或移除一些文件！").arg(JOB_SLOT_COUNT),
                             QStringLiteral("提示"));
        return TAddOutcome::aoListFull;
    }
    TInputOptions input = BuildInputOptions(job);

    if (const QString refusal = RefusalBeforeOpening(source); !refusal.isEmpty()) {
        if (unadded)
            *unadded << Unadded(source, refusal);
        else
            ShowUnadded({Unadded(source, refusal)});
        return TAddOutcome::aoProbeFailed;
    }
    TAVProbe& probe = converter_->Probe();
    if (!probe.LoadFile(source)) {
        LogMessage("***文件打开失败 " + probe.LastError());
        if (unadded)
            *unadded << Unadded(source, QStringLiteral("无法识别的音频或视频文件"));
        else
            context_.information(this, QStringLiteral("无法识别的音频或视频文件！") + QString::fromStdString(source),
                                 QStringLiteral("提示"));
        return TAddOutcome::aoProbeFailed;
    }
    TSourcePicture picture;
    if (probe.VideoStreamCount() > 0) {
        TVideoStreamInfo video;
        probe.GetVideoStreamInfo(probe.FirstVideoStream(), video);
        picture.width = video.Width;
        picture.height = video.Height;
    }

    const int task = converter_->AddTask(input.FileName, &input);
    if (task < 0) {
        LogMessage("***打开文件失败: " + converter_->LastErrorMessage());
        return TAddOutcome::aoTaskRefused;
    }

    std::string name = job.OutputFile;
    if (!single)
        name = JoinPath(context_.OutputFolder, WithoutExtension(FileNamePart(source)) + ExtensionOf(job.OutputFile));
    name = CollisionFree(name, -1);
    std::string note;
    TOutputOptions output = BuildOutputOptions(job, name, picture, note);
    if (!note.empty())
        LogMessage(note);
    if (FileExists(name)) // "直接覆盖该文件"
        output.ExtOptions += std::string(output.ExtOptions.empty() ? "" : "\n") + "y=";
    TOutputOptions given = output;
    TAddOutcome outcome = TAddOutcome::aoAdded;
    if (!converter_->SetOutputFile(task, output.FileName, &given)) {
        const std::string reason = converter_->LastErrorMessage();
        converter_->RemoveTask(task);
        LogMessage("***不能进行正常转换: " + reason);
        if (single) {
            context_.information(this,
                                 QStringLiteral("不能添加 %1：输出文件 %2 不能写（%3）。")
                                     .arg(QString::fromStdString(source), QString::fromStdString(name),
                                          reason.find("already the output") != std::string::npos
                                              ? QStringLiteral("它已是列表中另一行的输出文件")
                                              : QString::fromStdString(reason)),
                                 QStringLiteral("提示"));
            return TAddOutcome::aoOutputRefused;
        }
        outcome = TAddOutcome::aoOutputRefused; // the several-file add still lists it
    }

    previewFile_ = source;
    TJobSlot& slot = jobSlots_[row];
    slot.state = "Full";
    slot.input = input;
    slot.output = output;
    AddRow(source, name);
    Renumber();
    SelectRow(row);
    fileList_->setFocus();
    LogMessage("装入成功.");
    UpdateListControls();
    ScheduleListSave();
    return outcome;
}

void TMainWindow::AddRow(const std::string& source, const std::string& output)
{
    auto* item = new QTreeWidgetItem;
    item->setText(lcSource, QString::fromStdString(source));
    item->setToolTip(lcSource, QString::fromStdString(source));
    item->setText(lcSourceFormat, UpperExtension(source));
    item->setText(lcTargetFormat, UpperExtension(output));
    item->setText(lcTime, QStringLiteral("0"));
    item->setText(lcState, QStringLiteral("准备"));
    fileList_->addTopLevelItem(item);
}

void TMainWindow::Renumber()
{
    for (int row = 0; row < fileList_->topLevelItemCount(); ++row)
        fileList_->topLevelItem(row)->setText(lcNumber, QString::number(row + 1));
}

void TMainWindow::SelectRow(int row)
{
    if (QTreeWidgetItem* item = fileList_->topLevelItem(row)) {
        fileList_->setCurrentItem(item);
        item->setSelected(true);
    }
}

void TMainWindow::SetListButtons(bool active)
{
    for (int i = 0; i < 4; ++i) {
        activeButtons_[i]->setVisible(active);
        inertButtons_[i]->setVisible(!active);
    }
}

void TMainWindow::UpdateListControls()
{
    // The "ready" state: rows to work on.
    const bool rows = fileList_->topLevelItemCount() > 0;
    SetListButtons(rows);
    removeTool_->setEnabled(rows);
    clearTool_->setEnabled(rows);
    startTool_->setEnabled(rows);
}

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
    if (item->text(lcState) == QStringLiteral("准备") && converter_->TasksCount() >= fileList_->topLevelItemCount())
        converter_->RemoveTask(row);
    delete fileList_->takeTopLevelItem(row);
    // The slots after it move up; the freed slot goes to the end, free again.
    TJobSlot removed = std::move(jobSlots_[row]);
    jobSlots_.erase(jobSlots_.begin() + row);
    removed.state = "DELETED";
    jobSlots_.push_back(std::move(removed));
    Renumber();
    const bool rows = fileList_->topLevelItemCount() > 0;
    activeButtons_[0]->hide();
    inertButtons_[0]->show();
    removeTool_->setEnabled(false);
    for (int i = 1; i < 4; ++i) {
        activeButtons_[i]->setVisible(rows);
        inertButtons_[i]->setVisible(!rows);
    }
    clearTool_->setEnabled(rows);
    startTool_->setEnabled(rows);
    ClosePreview();
    suppressPreview_ = false;
    ScheduleListSave();
}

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
    for (TJobSlot& slot : jobSlots_)
        slot = TJobSlot();
    ScheduleListSave();
}

namespace {

void SwapRows(QTreeWidget* list, int a, int b)
{
    QTreeWidgetItem* first = list->topLevelItem(a);
    QTreeWidgetItem* second = list->topLevelItem(b);
    for (int column = 0; column < lcCount; ++column) {
        const QString text = first->text(column);
        first->setText(column, second->text(column));
        second->setText(column, text);
        const QVariant value = first->data(column, Qt::UserRole);
        first->setData(column, Qt::UserRole, second->data(column, Qt::UserRole));
        second->setData(column, Qt::UserRole, value);
    }
}

} // namespace

void TMainWindow::MoveSelectedRow(int delta)
{
    QTreeWidgetItem* item = fileList_->currentItem();
    const int row = item ? fileList_->indexOfTopLevelItem(item) : -1;
    const int other = row + delta;
    if (row < 0 || other < 0 || other >= fileList_->topLevelItemCount())
        return;
    SwapRows(fileList_, row, other);
    std::swap(jobSlots_[row], jobSlots_[other]);
    suppressPreview_ = true;
    SelectRow(other);
    suppressPreview_ = false;
    Renumber();
    ScheduleListSave();
}

void TMainWindow::RowSelected()
{
    QTreeWidgetItem* item = fileList_->currentItem();
    if (item == nullptr || !item->isSelected()) {
        // No row selected: the panel's file is closed.
        if (!suppressPreview_)
            ClosePreview();
        return;
    }
    if (!batchRunning_) {
        removeTool_->setEnabled(true);
        activeButtons_[0]->show();
        inertButtons_[0]->hide();
    }
    // The selected row's source shows its first picture in the panel.
    positionBar_->setValue(0);
    previewFile_ = item->text(lcSource).toStdString();
    if (suppressPreview_)
        return;
    previewTimer_->start();
}

void TMainWindow::ShowMediaInfo()
{
    QTreeWidgetItem* item = fileList_->currentItem();
    if (fileList_->topLevelItemCount() == 0 || item == nullptr || !item->isSelected())
        return;
    const std::string source = item->text(lcSource).toStdString();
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

void TMainWindow::BuildTasksFromRows()
{
    MakeFolders(context_.OutputFolder);
    converter_->ClearTasks();
    taskRows_.clear();
    startRefusals_.clear();
    const bool overwrite = overwriteBox_->currentIndex() == 1;
    std::vector<std::string> planned; // outputs of the rows before, in this batch
    for (int row = 0; row < fileList_->topLevelItemCount(); ++row) {
        const TJobSlot& slot = jobSlots_[row];
        if (slot.state != "Full")
            continue;
        const QString rowName =
            QStringLiteral("第%1行 %2").arg(row + 1).arg(QString::fromStdString(FileNamePart(slot.input.FileName)));
        auto fail = [&](const std::string& reason, const QString& shown) {
            fileList_->topLevelItem(row)->setText(lcState, QStringLiteral("失败"));
            LogMessage(reason);
            startRefusals_ << QStringLiteral("%1：%2").arg(rowName, shown);
        };
        TInputOptions input = slot.input;
        const int task = converter_->AddTask(input.FileName, &input);
        if (task < 0) {
            fail("***打开文件失败: " + converter_->LastErrorMessage(),
                 QStringLiteral("源文件打不开（%1）").arg(QString::fromStdString(converter_->LastErrorMessage())));
            continue;
        }
        const TNameTest reserved = [&](const std::string& candidate) {
            for (int other = 0; other < fileList_->topLevelItemCount(); ++other) {
                if (jobSlots_[other].state == "Full" && candidate == jobSlots_[other].input.FileName)
                    return true;
            }
            return std::find(planned.begin(), planned.end(), candidate) != planned.end();
        };
        const std::string name = RebuiltOutputName(context_.OutputFolder, slot.output.FileName, overwrite, FileExists,
                                                   reserved);
        TOutputOptions output = slot.output;
        // A name kept although its file exists is meant to be written over (an earlier
        // run's output, or "直接覆盖该文件"); the engine writes over nothing otherwise.
        if (FileExists(name))
            output.ExtOptions += std::string(output.ExtOptions.empty() ? "" : "\n") + "y=";
        if (!converter_->SetOutputFile(task, name, &output)) {
            const std::string reason = converter_->LastErrorMessage();
            converter_->RemoveTask(task);
            // Another row writes the same file (under another name: a link).
            const QRegularExpressionMatch other =
                QRegularExpression(QStringLiteral("already the output of task (\\d+)$")).match(QString::fromStdString(reason));
            const int otherTask = other.hasMatch() ? other.captured(1).toInt() : -1;
            if (otherTask >= 0 && otherTask < static_cast<int>(taskRows_.size()))
                fail("***不能进行正常转换: " + reason,
                     QStringLiteral("输出文件 %1 与第%2行的输出文件是同一个文件，两行不能同时写它")
                         .arg(QString::fromStdString(name))
                         .arg(taskRows_[otherTask] + 1));
            else
                fail("***不能进行正常转换: " + reason,
                     QStringLiteral("不能写输出文件 %1（%2）")
                         .arg(QString::fromStdString(name), QString::fromStdString(reason)));
            continue;
        }
        planned.push_back(name);
        taskRows_.push_back(row);
    }
}

void TMainWindow::ScheduleListSave()
{
    if (context_.ListSaveFile.empty() || listSavePending_)
        return;
    // Edits in a row (a several-file add) are saved once, when the event loop turns.
    listSavePending_ = true;
    QTimer::singleShot(0, this, [this] { SaveListNow(); });
}

void TMainWindow::SaveListNow()
{
    if (!listSavePending_)
        return;
    listSavePending_ = false;
    std::vector<TSavedRow> rows;
    for (int row = 0; row < fileList_->topLevelItemCount(); ++row) {
        if (jobSlots_[row].state == "Full")
            rows.push_back({jobSlots_[row].input, jobSlots_[row].output});
    }
    if (rows.empty()) {
        std::remove(context_.ListSaveFile.c_str()); // nothing to offer again
        return;
    }
    std::string why;
    if (!SaveFileList(context_.ListSaveFile, rows, why))
        LogMessage("***转换列表保存失败: " + why);
}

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
    if (rows.empty() ||
        !context_.confirm(this,
                          QStringLiteral("上次程序没有正常退出，转换列表中的%1个文件已保存下来。\n是否恢复这些文件？")
                              .arg(rows.size()),
                          QStringLiteral("恢复转换列表"))) {
        std::remove(file.c_str());
        return;
    }
    if (rows.size() > static_cast<size_t>(JOB_SLOT_COUNT)) {
        LogMessage("***保存的转换列表超过" + std::to_string(JOB_SLOT_COUNT) + "个文件，多出的没有恢复。");
        rows.resize(JOB_SLOT_COUNT);
    }
    // The rows as they were; their tasks are built at the start of a batch.
    suppressPreview_ = true;
    for (size_t row = 0; row < rows.size(); ++row) {
        TJobSlot& slot = jobSlots_[row];
        slot.state = "Full";
        slot.input = rows[row].input;
        slot.output = rows[row].output;
        AddRow(slot.input.FileName, slot.output.FileName);
    }
    Renumber();
    UpdateListControls();
    suppressPreview_ = false;
}

} // namespace qv::app
