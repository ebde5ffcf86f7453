// The file list the main window shows: its rows in order, each with the records its task
// is built from and what its cells show (state, progress, converted time); which row each
// task of a batch converts; the rule that keeps output names apart; the save file that
// keeps the list across a crash. No Qt: the window draws the rows from here and forwards
// the user's actions here.
//
// Threads: the main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "appcore/catalogue/JobMapping.h"
#include "appcore/settings/ListSave.h"
#include "component/Converter.h"

namespace qv::app {

// A row's state; the window shows it as "准备", "转换中...", "暂停", "停止", "完成", "失败".
enum class TRowState { rsReady, rsConverting, rsPaused, rsStopped, rsDone, rsFailed };

struct TJobRow {
    TInputOptions input;
    TOutputOptions output;
    std::string subfolder;             // the output's folder under the output folder ("" for none)
    std::vector<TInputOptions> joined; // further inputs written after input into the one output
    TRowState state = TRowState::rsReady;
    int progress_percent = -1;  // -1: no bar (not started since it was added)
    int64_t converted_s = -1;   // converted media time in whole seconds; -1: none reported
};

class TJobList {
public:
    // Rows beyond this many are refused ("转换列表已满").
    static constexpr int MAX_ROWS = 10000;

    int Count() const { return static_cast<int>(rows_.size()); }
    bool Full() const { return Count() >= MAX_ROWS; }
    const TJobRow& Row(int row) const { return rows_.at(static_cast<size_t>(row)); }
    const std::vector<TJobRow>& Rows() const { return rows_; }

    // Appends a row, ready; false (nothing added) when the list is full.
    bool Add(const TInputOptions& input, const TOutputOptions& output, const std::string& subfolder = std::string());
    // "合并为一个文件": the rows (two or more, in the order given) become one row at the
    // place of the first, which keeps its output records and state ready; its sources are
    // written one after another into its output. False, and nothing changes, for fewer than
    // two rows, a row outside the list, or a row given twice.
    bool Join(const std::vector<int>& rows);
    // Every source of a row, in the order they are written.
    static std::vector<std::string> Sources(const TJobRow& row);
    void Remove(int row);
    // The row changes places with the row delta places away (-1 up, +1 down); false, and
    // nothing moves, when that place is outside the list.
    bool Move(int row, int delta);
    void Clear();

    void SetState(int row, TRowState state);
    void SetOutput(int row, const TOutputOptions& output) { rows_.at(static_cast<size_t>(row)).output = output; }
    // Every row in state from goes to state to.
    void MarkAll(TRowState from, TRowState to);
    int CountIn(TRowState state) const;
    void SetProgress(int row, int percent, int64_t converted_s);
    void SetProgress(int row, int percent);
    // The rows a start takes (every row not completed) ready again with an empty bar;
    // completed rows keep their state and full bar, and their outputs are not written
    // again until Reconvert sets them back. Returns how many rows the start takes.
    int ResetForStart();
    // "重新转换": a completed or failed row is ready again, with an empty bar, for the
    // next start; false for a row in any other state (nothing changes).
    bool Reconvert(int row);
    // Whether a start converts the row (every state but completed).
    static bool TakenAtStart(TRowState state) { return state != TRowState::rsDone; }

    // The output name for a source being added, from the name wanted: with overwrite an
    // existing file keeps its name; "(New_n)" is added otherwise, and always when the name
    // is a row's source, a row's output or the source itself.
    std::string FreeOutputName(const std::string& name, bool overwrite, const TNameTest& exists,
                               const std::string& source) const;

    // ---- the batch: tasks are built from the rows a start takes, in row order ----
    // Forgets the tasks of the last batch.
    void ForgetTasks()
    {
        taskRows_.clear();
        taskOutputs_.clear();
    }
    // The output name of a row at the start of a batch: the folder (+ the row's subfolder)
    // + the stored file name
    // (a "(New_n)" name made free again), never a row's source nor an output an earlier
    // task of this batch writes.
    std::string OutputNameAtStart(int row, const std::string& folder, bool overwrite, const TNameTest& exists) const;
    // The next task converts row into outputName.
    void AddTask(int row, const std::string& outputName);
    // The row a task converts; -1 for none.
    int RowOfTask(int task) const;
    int TaskCount() const { return static_cast<int>(taskRows_.size()); }
    // How many of this batch's rows are in state.
    int TaskRowsIn(TRowState state) const;

    // ---- the save file ----
    // Writes the rows' records; with no rows the file is removed (nothing to offer).
    bool Save(const std::string& fileName, std::string& why) const;
    // Appends saved rows, at most up to MAX_ROWS; returns how many were left out.
    int Restore(const std::vector<TSavedRow>& rows);

private:
    std::vector<TJobRow> rows_;
    std::vector<int> taskRows_;            // task index → row
    std::vector<std::string> taskOutputs_; // task index → output name, this batch
};

} // namespace qv::app
