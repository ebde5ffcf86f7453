// The main window ("Quorvex"): the tool bar, the player panel's place, the file list with
// its buttons, the settings group and the status bar; it owns the conversion component
// and the job list (appcore/list/JobList.h) it shows, and drives a batch.
//
// The window's code is split by concern: MainWindow.cpp (building the window),
// MainWindowSettings.cpp (start-up, settings, skins, help), MainWindowList.cpp (adding,
// the list and its model), MainWindowBatch.cpp (start, pause, resume, stop and the
// component's events), MainWindowPlayer.cpp (the player panel and snapshots).
//
// Threads: every method runs on the main thread. The component's progress events arrive
// there through the platform dispatcher; its terminations arrive on threads of their own
// and are posted to the main thread without waiting (OnTerminate, below).
#pragma once

#include <array>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QMainWindow>
#include <QSize>
#include <QStringList>

#include "app/AppContext.h"
#include "appcore/list/JobList.h"
#include "appcore/list/OutputNames.h"
#include "appcore/list/SourceSurvey.h"
#include "appcore/snapshot/Snapshot.h"
#include "component/Converter.h"
#include "player/FFPlay.h"

class QCheckBox;
class QComboBox;
class QEventLoop;
class QLabel;
class QLineEdit;
class QMenu;
class QPoint;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QActionGroup;
class QStatusBar;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace qv::app {

class TUpdateDialog;
class TTargetChooser;
class TOptionsDialog;
class TMediaInfoDialog;

// The list's columns.
enum TListColumn { lcNumber, lcSource, lcSourceFormat, lcTargetFormat, lcTime, lcProgress, lcState, lcCount };

// The buttons beside the list, each an active button or its inert look-alike.
enum TListButton { lbRemove, lbUp, lbDown, lbClear, lbCount };

// What the user asked of the running batch: nothing yet, a pause ("暂停", until "转换"
// resumes it) or a stop ("停止", confirmed).
enum class TBatchRequest { brNone, brPause, brStop };

// What a row's "状态" cell shows for its state.
QString RowStateText(TRowState state);
// The Chinese reason shown for a failure of kind; unspecific stands in for the kind
// that says nothing more than "failed".
QString ReasonText(ErrorKind kind, ErrorKind unspecific = ErrorKind::Failure);

class TMainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainWindow(TAppContext& context, QWidget* parent = nullptr);
    ~TMainWindow() override;

    // ---- adding (the add menu) ----
    // "添加一个视频文件": the open dialog, the chooser and the options dialog (with the
    // time window), then AddSource.
    void AddOneFile();
    // "添加多个视频文件": the open dialog for several files, then AddFiles.
    void AddSeveralFiles();
    // Adds files as the several-file add does, with one chooser and options pass
    // (files given on the command line, dropped files). Files that cannot be added
    // (not media, named pipes and sockets) are listed in one message at the end.
    void AddFiles(const std::vector<std::string>& files);
    // Files that a second start of the program handed over: the window comes to the front
    // and adds them as the command line's files, once no batch runs and no dialog is open.
    void TakeHandedFiles(const std::vector<std::string>& files);
    // Files and folders dropped on the list: folders are walked, with their subfolders,
    // for media files; then AddFiles.
    void AddDropped(const std::vector<std::string>& paths);
    // "添加文件夹": a folder chosen, and its media files (subfolders included) added as a
    // dropped folder's are.
    void AddFolder();
    // Adds one source with the pending job as the dialog left it; the source is probed
    // here unless its summary is given. A source without sound is refused for a
    // sound-only target. Alone (single), the source's row is selected and every refusal
    // is shown at once; in a pass of several files (pass given) what cannot be added is
    // noted in the pass ("name（reason）") and shown once at its end.
    enum class TAddOutcome { aoAdded, aoProbeFailed, aoNoSound, aoTaskRefused, aoOutputRefused, aoListFull };
    struct TAddPass;
    TAddOutcome AddSource(const std::string& source, bool single, TAddPass* pass = nullptr,
                          const TSourceSummary* known = nullptr);

    // ---- the list ----
    void RemoveSelectedRow();
    void ClearList();
    // "上移" (-1) and "下移" (+1): the selected row changes places with its neighbour.
    void MoveSelectedRow(int delta);
    // "重新转换" on a row's context menu: the selected completed row converts again at
    // the next start (under a new name unless "直接覆盖该文件" is chosen).
    void ReconvertSelectedRow();
    // "合并为一个文件" on the context menu of two or more selected rows: they become the
    // first one's row, whose output writes their sources one after another (the first
    // row's options; its picture size and sound taken from the first source when they
    // follow the source). Sources that do not all have the same kinds of streams (picture,
    // sound) are not joined, with the reason.
    void JoinSelectedRows();
    // The selected rows in row order.
    std::vector<int> SelectedRows() const;
    // The component's task list built again from the rows, in row order (at every start).
    void BuildTasksFromRows();

    // ---- the batch ----
    void StartOrResume();    // "转换": a new batch, or the paused one goes on
    void PauseBatch();       // "暂停"
    void StopBatch();        // "停止", after confirmation
    void PowerOff();         // the follow-up "直接关闭计算机"
    void OpenOutputFolder(); // "打开" and the follow-up "打开文件夹查看转换的文件"

    // ---- the player panel (MainWindowPlayer.cpp) ----
    void OpenPreview();          // PreviewFile opened paused in the panel
    void PlayPreview();          // "播放"
    void PausePreview();         // "暂停"
    void RewindPreview();        // "停止": back to the first picture, paused
    void ToggleSound();          // "声音/静音"
    void TakeSnapshot();         // "捕捉快照"
    void OpenSnapshotFolder();   // "打开快照目录"
    void ChooseSnapshotFolder(); // "设置快照目录"
    void ShowPictureType();      // the saved picture type checked in the snapshot menu
    void ChoosePictureType(TPictureType type);
    void ClosePreview();  // the player's file is closed (remove, clear, no selection)
    void SetStayOnTop(bool on);
    TFFPlayer& Player() { return *player_; }
    QWidget* PlayerHost() const { return playerHost_; }
    QSlider* PositionBar() const { return positionBar_; }
    const std::string& PreviewFile() const { return previewFile_; }
    QString StatusText() const;

    // ---- information ----
    void ShowMediaInfo(); // "信息" and a double click on a row
    void RowSelected();   // the selection changed: the row's file opens in the panel

    // ---- settings ----
    void BrowseOutputFolder(); // "浏览..."
    // The name template written or chosen in "输出文件名": kept (and saved) when it makes
    // names, else the reason is shown and the last good one comes back.
    void TakeNameTemplate();
    void ChooseSkin(const std::string& value);

    // For tests and the panels to come.
    TConverter& Converter() { return *converter_; }
    QTreeWidget* FileList() const { return fileList_; }
    QString Cell(int row, int column) const;
    int Progress(int row) const;
    const TJobList& Jobs() const { return jobs_; }
    // The tool bar's buttons by role: "add", "remove", "clear", "start", "pause", "stop",
    // "skin", "help".
    QToolButton* Tool(const char* role) const;
    bool ListButtonActive(TListButton button) const;
    QComboBox* FollowUpList() const { return followUpBox_; }
    QComboBox* OverwriteList() const { return overwriteBox_; }
    QComboBox* SimultaneousList() const { return simultaneousBox_; }
    // "输出文件名": the name template, chosen from the list or written; "保持文件夹结构".
    QComboBox* NameTemplateList() const { return nameTemplateBox_; }
    QCheckBox* KeepTreeBox() const { return keepTreeBox_; }
    const TNamingChoice& Naming() const { return naming_; }
    QComboBox* PriorityList() const { return priorityBox_; }
    // The whole batch's time left in the status bar (empty outside a batch).
    QString BatchTimeLeftText() const;
    // Writes the list's save file now if an edit is waiting to be saved.
    void SaveListNow();
    QPlainTextEdit* Log() const { return log_; }
    TBatchRequest Request() const { return request_; }
    bool BatchRunning() const { return batchRunning_; }
    TTargetChooser& Chooser() { return *chooser_; }
    TOptionsDialog& Options() { return *optionsDialog_; }
    TMediaInfoDialog& InfoDialog() { return *infoDialog_; }
    TUpdateDialog& UpdateDialog() { return *updateDialog_; }

    // The smallest size, which the window's layout is drawn for, and the size it opens at.
    static constexpr QSize kSmallest{851, 626};
    static constexpr QSize kFirstSize{1000, 640};

signals:
    // The whole batch has ended and its follow-up action has run.
    void BatchEnded();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // MainWindow.cpp
    void BuildToolBar();
    void BuildListGroup();
    void BuildSettingsGroup();
    void SetToolHint(QToolButton* button, const char* hint);
    void LayOut(); // the list takes what the window has beyond its smallest size
    void FitListColumns(); // the columns to the list's width, the source's kept readable
    // MainWindowSettings.cpp
    void SetUpAtStart();
    void ShowOutputFolder(); // read the output folder
    void SetSettingsLists(); // start-up items of the settings lists
    void ApplyMainSkin();
    // Removes the partial outputs that a killed program left in folder.
    void RemoveLeftovers(const std::string& folder);
    // MainWindowList.cpp
    // An add begins: the time window offered only for one file, the pending job reset,
    // the libraries loaded; false when they cannot be.
    bool BeginAdd(bool clipAllowed);
    // A row for the list's last record; ShowRow draws a row's cells from its record.
    void AppendRow();
    void ShowRow(int row);
    void Renumber();
    void SetListButtons(bool active);
    void ShowListButton(TListButton button, bool active); // the active one, or the inert one
    void UpdateListControls();
    void SelectRow(int row);
    int SelectedRow() const; // -1 for none
    void ShowRowMenu(const QPoint& at);
    void LogMessage(const std::string& text); // an empty line, the text, an empty line
    bool LibrariesReady();
    // Reads what an add needs of each file on worker threads, the window drawing on
    // meanwhile with the count read in the status bar; false (nothing read) when the
    // window was closed meanwhile.
    bool ReadSources(const std::vector<std::string>& files, std::vector<TSourceSummary>& summaries);
    // The engine's own check of a new row's records, as a start builds its task: aoAdded
    // when it takes them; aoTaskRefused (the source) or aoOutputRefused, with the reason
    // (logged) and the refusal's kind.
    TAddOutcome EngineCheck(const TInputOptions& input, const TOutputOptions& output, std::string& reason,
                            TConverterError& refusal);
    void ShowUnadded(const QStringList& unadded);
    void AddHandedFilesWhenFree();
    // Files and folders walked for media files and added; noFiles says that none was found.
    void AddFilesAndFolders(const std::vector<std::string>& paths, const QString& noFiles);
    void ScheduleListSave();
    void RestoreSavedList();
    // MainWindowPlayer.cpp
    void BuildPlayerPanel();
    void BarPressed();
    void BarReleased();
    void PreviewOpened(int64_t duration_us);
    void PreviewPosition(int64_t pts_us);
    void PreviewStateChanged(TPlayState state);
    // MainWindowBatch.cpp
    void TaskProgress(const TProgressInfo& info);
    void TaskTerminated(const TTerminateInfo& info);
    void FinishBatch();
    void SetRunningControls(bool running);
    void MarkRows(TRowState from, TRowState to);
    void HoldSleep();
    void ReleaseSleep();
    void SystemSleeping(bool sleeping);
    int64_t ActiveElapsed_us() const;
    void PauseClock();
    void ResumeClock();
    void ShowTimeLeft(int task);
    void ClearTimeLeft();
    void NotifyBatchEnd();

    TAppContext& context_;
    std::unique_ptr<TConverter> converter_;
    std::unique_ptr<TFFPlayer> player_;
    std::string previewFile_;
    int64_t previewDuration_us_ = 0;
    bool barHeld_ = false;         // the position bar is pressed: positions do not move it
    bool playAfterSeek_ = false;   // the file played when the bar was pressed
    std::array<int, lcCount> columnWidths_{}; // each column's width when the list has room
    bool suppressPreview_ = false; // list operations select rows without previewing
    // The selected row opens in the panel once the selection has settled, not for each
    // row passed on the way (a key held down, a list operation).
    QTimer* previewTimer_ = nullptr;
    std::unique_ptr<TOptionsDialog> optionsDialog_;
    std::unique_ptr<TTargetChooser> chooser_;
    std::unique_ptr<TUpdateDialog> updateDialog_;
    std::unique_ptr<TMediaInfoDialog> infoDialog_;
    TJobList jobs_; // the rows the list shows, and which row each task of a batch converts
    TBatchRequest request_ = TBatchRequest::brNone;

    // The batch (main thread): the terminations seen.
    bool batchRunning_ = false;
    int terminationsHandled_ = 0;
    bool batchEndArrived_ = false;
    std::vector<std::string> failures_; // texts still to show, in order
    QStringList startRefusals_;         // rows that could not start: "第N行 name：why"
    bool sleepHeld_ = false;            // the system's sleep inhibitor is held for this batch
    bool sleepPaused_ = false;          // paused because the system went to sleep
    // The pace of the batch: wall time with paused time taken off, and per task the
    // media time done since its first progress report.
    struct TTaskPace {
        int64_t start_us = -1;    // the batch's active time at the first report
        int64_t startDone_us = 0; // media time done at the first report
        int64_t done_us = 0;
        int64_t total_us = -1;     // -1: not known
    };
    QElapsedTimer batchClock_;
    int64_t pausedTotal_us_ = 0;
    int64_t pausedSince_us_ = -1; // -1: not paused
    std::vector<TTaskPace> pace_; // by task index

    std::vector<std::string> handedFiles_; // handed over by a second start, not added yet
    // The sources of an add being read (ReadSources): its wait, which a close ends.
    QEventLoop* readingLoop_ = nullptr;
    bool readingCancelled_ = false;
    // The list's save file: an edit asks for a save, written once the event loop turns.
    bool listSavePending_ = false;
    bool listClosed_ = false; // closed normally: nothing to offer at the next start

    // Controls.
    QToolButton* addTool_ = nullptr;    // 添加
    QToolButton* removeTool_ = nullptr; // 移除
    QToolButton* clearTool_ = nullptr;  // 清空
    QToolButton* startTool_ = nullptr;  // 转换
    QToolButton* pauseTool_ = nullptr;  // 暂停
    QToolButton* stopTool_ = nullptr;   // 停止
    QToolButton* skinTool_ = nullptr;   // 皮肤
    QToolButton* helpTool_ = nullptr;   // 帮助
    QWidget* topLine_ = nullptr;
    QWidget* listGroup_ = nullptr;
    QWidget* settingsGroup_ = nullptr;
    QWidget* playerPanel_ = nullptr;
    QWidget* playerHost_ = nullptr;             // the player's host window
    QSlider* positionBar_ = nullptr;            // position bar
    QToolButton* playButton_ = nullptr;         // 播放
    QToolButton* pauseButton_ = nullptr;        // 暂停
    QToolButton* stopButton_ = nullptr;         // 停止
    QToolButton* soundButton_ = nullptr;        // 声音/静音
    QToolButton* snapshotButton_ = nullptr;     // 捕捉快照
    QToolButton* snapshotMenuButton_ = nullptr; // 快照设置
    QMenu* snapshotMenu_ = nullptr;
    QActionGroup* pictureTypes_ = nullptr;
    QTreeWidget* fileList_ = nullptr;
    // Beside the list, by TListButton: the active buttons and their inert look-alikes.
    std::array<QPushButton*, lbCount> activeButtons_{};
    std::array<QPushButton*, lbCount> inertButtons_{};
    QPushButton* infoButton_ = nullptr;       // 信息
    QComboBox* followUpBox_ = nullptr;        // follow-up
    QComboBox* priorityBox_ = nullptr;        // CPU priority
    QComboBox* simultaneousBox_ = nullptr;    // simultaneous files
    QComboBox* overwriteBox_ = nullptr;       // overwrite
    QComboBox* nameTemplateBox_ = nullptr;    // output name template (editable)
    QCheckBox* keepTreeBox_ = nullptr;        // keep the source tree's subfolders
    TNamingChoice naming_;                    // as the two controls above say
    QLineEdit* outputFolderField_ = nullptr;  // output folder
    QPushButton* browseButton_ = nullptr;     // 浏览...
    QPushButton* openFolderButton_ = nullptr; // 打开
    QStatusBar* statusBar_ = nullptr;
    QLabel* timeLeftLabel_ = nullptr; // the batch's time left, at the status bar's right
    QPlainTextEdit* log_ = nullptr;   // on a hidden panel
};

} // namespace qv::app
