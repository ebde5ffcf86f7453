// The main window ("Quorvex"): the tool bar, the player panel's place, the file list with
// its buttons, the settings group and the status bar; it owns the conversion component
// and the job table, and drives a batch.
//
// The window's code is split by concern: Unit1.cpp (building the window), Unit1Settings.cpp
// (start-up, settings, skins, help), Unit1List.cpp (adding, the list and the job table),
// Unit1Batch.cpp (start, pause, resume, stop and the component's events).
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
#include <QStringList>

#include "app/AppContext.h"
#include "component/Converter.h"
#include "player/FFPlay.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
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

class TForm6;
class TForm7;
class TForm8;
class TForm9;

// One row's records; the state is the table's own ("kong", "Full", "DELETED").
struct TJobSlot {
    std::string state = "kong";
    TInputOptions input;
    TOutputOptions output;
};
constexpr int JOB_SLOT_COUNT = 501;

// The list's columns.
enum TListColumn { lcNumber, lcSource, lcSourceFormat, lcTargetFormat, lcTime, lcProgress, lcState, lcCount };

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(TAppContext& context, QWidget* parent = nullptr);
    ~TForm1() override;

    // ---- adding (the add menu) ----
    void MenuItem15Click(); // "添加一个视频文件"
    void N2Click();         // "添加多个视频文件"
    void Button6Click();    // add one file
    void Button22Click();   // add several files
    // Adds files as the several-file add does, with one chooser and options pass
    // (files given on the command line, dropped files). Files that cannot be added
    // (not media, named pipes and sockets) are listed in one message at the end.
    void AddFiles(const std::vector<std::string>& files);
    // Files and folders dropped on the list: folders are walked, with their subfolders,
    // for media files; then AddFiles.
    void AddDropped(const std::vector<std::string>& paths);
    // Adds one source with the pending job as the dialog left it. With unadded given, a
    // source that cannot be added is noted there ("name（reason）") instead of shown.
    enum class TAddOutcome { aoAdded, aoProbeFailed, aoTaskRefused, aoOutputRefused, aoListFull };
    TAddOutcome AddSource(const std::string& source, bool single, QStringList* unadded = nullptr);

    // ---- the list ----
    void btnRemoveClick();
    void btnClearClick();
    void Button10Click(); // move up
    void Button11Click(); // move down
    void Button14Click(); // rebuild the component's task list from the job table

    // ---- the batch ----
    void btnStartClick();
    void btnPauseClick();
    void btnStopClick();
    void Button18Click(); // power off
    void Button20Click(); // open the output folder

    // ---- the player panel (Unit1Panel.cpp) ----
    void Button31Click(); // open PreviewFile paused in the panel
    void Image3Click();   // play
    void Image4Click();   // pause
    void Image5Click();   // stop: back to the first picture, paused
    void Image14Click();  // sound on / off
    void Image24Click();  // snapshot
    void N6Click();       // open the snapshot folder
    void N7Click();       // choose the snapshot folder
    void Button55Click(); // read the snapshot picture type
    void ChoosePictureType(const std::string& type);
    void ClosePreview();  // the player's file is closed (remove, clear, no selection)
    void SetStayOnTop(bool on);
    TFFPlayer& FFPlayer2() { return *player_; }
    QWidget* Panel2Widget() const { return Panel2; }
    QSlider* PositionBar() const { return suiTrackBar1; }
    const std::string& PreviewFile() const { return previewFile_; }
    QString StatusText() const;

    // ---- information ----
    void suiButton12Click(); // "信息" and a double click on a row
    void AdvListView1SelectItem();

    // ---- settings ----
    void suiButton3Click();  // "浏览..."
    void suiButton11Click(); // "打开"
    void ChooseSkin(const std::string& value);

    // For tests and the panels to come.
    TConverter& Converter1() { return *converter_; }
    QTreeWidget* FileList() const { return AdvListView1; }
    QString Cell(int row, int column) const;
    int Progress(int row) const;
    const std::vector<TJobSlot>& JobSlots() const { return jobSlots_; }
    QToolButton* ToolButton(const char* name) const;
    bool ListButtonActive(const char* operation) const; // "remove", "up", "down", "clear"
    QComboBox* FollowUpList() const { return suiComboBox1; }
    QComboBox* OverwriteList() const { return suiComboBox4; }
    QComboBox* SimultaneousList() const { return suiComboBox3; }
    QComboBox* PriorityList() const { return suiComboBox2; }
    // The whole batch's time left in the status bar (empty outside a batch).
    QString BatchTimeLeftText() const;
    // Writes the list's save file now if an edit is waiting to be saved.
    void SaveListNow();
    QPlainTextEdit* Log() const { return mmoLog; }
    const std::string& PauseFlag() const { return pauseFlag_; }
    const std::string& StopFlag() const { return stopFlag_; }
    bool BatchRunning() const { return batchRunning_; }
    TForm7& Chooser() { return *form7_; }
    TForm8& Options() { return *form8_; }
    TForm9& Information() { return *form9_; }
    TForm6& Update() { return *form6_; }

signals:
    // The whole batch has ended and its follow-up action has run.
    void BatchEnded();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Unit1.cpp
    void BuildToolBar();
    void BuildListGroup();
    void BuildSettingsGroup();
    void SetToolHint(QToolButton* button, const char* hint);
    // Unit1Settings.cpp
    void FormCreate();
    void Button17Click(); // read the output folder
    void Button19Click(); // start-up items of the settings lists
    void ApplyMainSkin();
    // Unit1List.cpp
    void AddRow(const std::string& source, const std::string& output);
    void Renumber();
    void SetListButtons(bool active);
    void UpdateListControls();
    void SelectRow(int row);
    void LogMessage(const std::string& text); // an empty line, the text, an empty line
    std::string CollisionFree(const std::string& name, int exceptRow) const;
    bool LibrariesReady();
    void ShowUnadded(const QStringList& unadded);
    void ScheduleListSave();
    void RestoreSavedList();
    // Unit1Panel.cpp
    void BuildPlayerPanel();
    void BarPressed();
    void BarReleased();
    void FFPlayer2FileOpen(int64_t duration_us);
    void FFPlayer2Position(int64_t pts_us);
    void FFPlayer2State(TPlayState state);
    // Unit1Batch.cpp
    void Converter1Progress(const TProgressInfo& info);
    void Converter1Terminate(const TTerminateInfo& info);
    void FinishBatch();
    void SetRunningControls(bool running);
    void MarkRows(const QString& from, const QString& to);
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
    std::string barMouse_ = "UP";
    bool suppressPreview_ = false; // list operations select rows without previewing
    // The selected row opens in the panel once the selection has settled, not for each
    // row passed on the way (a key held down, a list operation).
    QTimer* previewTimer_ = nullptr;
    std::unique_ptr<TForm8> form8_;
    std::unique_ptr<TForm7> form7_;
    std::unique_ptr<TForm6> form6_;
    std::unique_ptr<TForm9> form9_;
    std::vector<TJobSlot> jobSlots_;
    std::string pauseFlag_ = "NO";
    std::string stopFlag_ = "NO";

    // The batch (main thread): which row each task converts, and the terminations seen.
    bool batchRunning_ = false;
    std::vector<int> taskRows_;      // task index → row
    int terminationsHandled_ = 0;
    bool batchEndArrived_ = false;
    std::vector<std::string> failures_; // texts still to show, in order
    QStringList startRefusals_;         // rows that could not start: "第N行 name：why"
    bool sleepHeld_ = false;   // the system's sleep inhibitor is held for this batch
    bool sleepPaused_ = false; // paused because the system went to sleep
    // The pace of the batch: wall time with paused time taken off, and per task the
    // media time done since its first progress report.
    struct TTaskPace {
        int64_t start_us = -1;     // the batch's active time at the first report
        int64_t startDone_us = 0;  // media time done at the first report
        int64_t done_us = 0;
        int64_t total_us = -1;     // -1: not known
    };
    QElapsedTimer batchClock_;
    int64_t pausedTotal_us_ = 0;
    int64_t pausedSince_us_ = -1; // -1: not paused
    std::vector<TTaskPace> pace_; // by task index

    // The list's save file: an edit asks for a save, written once the event loop turns.
    bool listSavePending_ = false;
    bool listClosed_ = false; // closed normally: nothing to offer at the next start

    // Controls.
    QToolButton* ToolButton1 = nullptr;  // 添加
    QToolButton* ToolButton12 = nullptr; // 移除
    QToolButton* ToolButton2 = nullptr;  // 清空
    QToolButton* ToolButton3 = nullptr;  // 转换
    QToolButton* ToolButton5 = nullptr;  // 暂停
    QToolButton* ToolButton4 = nullptr;  // 停止
    QToolButton* ToolButton7 = nullptr;  // 皮肤
    QToolButton* ToolButton11 = nullptr; // 帮助
    QWidget* playerPanel_ = nullptr;
    QWidget* Panel2 = nullptr;           // the player's host window
    QSlider* suiTrackBar1 = nullptr;     // position bar
    QToolButton* Image3 = nullptr;       // 播放
    QToolButton* Image4 = nullptr;       // 暂停
    QToolButton* Image5 = nullptr;       // 停止
    QToolButton* Image14 = nullptr;      // 声音/静音
    QToolButton* Image24 = nullptr;      // 捕捉快照
    QToolButton* Image26 = nullptr;      // 快照设置
    QMenu* suiPopupMenu4 = nullptr;
    QActionGroup* pictureTypes_ = nullptr;
    QTreeWidget* AdvListView1 = nullptr;
    // Active and inert buttons: remove, up, down, clear.
    std::array<QPushButton*, 4> activeButtons_{};
    std::array<QPushButton*, 4> inertButtons_{};
    QPushButton* suiButton12 = nullptr; // 信息
    QComboBox* suiComboBox1 = nullptr;  // follow-up
    QComboBox* suiComboBox2 = nullptr;  // CPU priority
    QComboBox* suiComboBox3 = nullptr;  // simultaneous files
    QComboBox* suiComboBox4 = nullptr;  // overwrite
    QLineEdit* suiEdit1 = nullptr;      // output folder
    QPushButton* suiButton3 = nullptr;  // 浏览...
    QPushButton* suiButton11 = nullptr; // 打开
    QStatusBar* suiStatusBar1 = nullptr;
    QLabel* timeLeftLabel_ = nullptr; // the batch's time left, at the status bar's right
    QPlainTextEdit* mmoLog = nullptr;   // on a hidden panel
};

} // namespace qv::app
