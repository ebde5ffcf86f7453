/*
 * Keeps the rows in a vector indexed by row number, plus two parallel vectors that map each task
 * of the current batch to its row and its output name. A start calls ResetForStart, then, for each
 * taken row in order, OutputNameAtStart followed by AddTask, so each name is checked against the
 * outputs of the tasks added before it. ForgetTasks, which Clear also runs, empties the batch. Row
 * edits shift indices; TaskRowsIn skips task rows that no longer lie in the list.
 */
#include "appcore/list/JobList.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace qv::app {

bool TJobList::Add(const TInputOptions& input, const TOutputOptions& output, const std::string& subfolder)
{
    // A full list refuses without touching the rows, and Restore counts on this to tell how many
    // rows were left out.
    if (Full())
        return false;
    TJobRow row;
    row.input = input;
    row.output = output;
    row.subfolder = subfolder;
    rows_.push_back(std::move(row));
    return true;
}

bool TJobList::Join(const std::vector<int>& rows)
{
    if (rows.size() < 2)
        return false;
    for (size_t i = 0; i < rows.size(); ++i) {
        // Every check runs before any change; std::count catches a row given twice, so {3,3}
        // fails.
        if (rows[i] < 0 || rows[i] >= Count() || std::count(rows.begin(), rows.end(), rows[i]) > 1)
            return false;
    }
    TJobRow& first = rows_[static_cast<size_t>(rows.front())];
    for (size_t i = 1; i < rows.size(); ++i) {
        const TJobRow& other = rows_[static_cast<size_t>(rows[i])];
        // Each absorbed row contributes its own input, then its own joined inputs, so rows that
        // were joined before keep their source order.
        first.joined.push_back(other.input);
        first.joined.insert(first.joined.end(), other.joined.begin(), other.joined.end());
    }
    // The merged row starts over: ready, with no bar and no converted time.
    first.state = TRowState::rsReady;
    first.progress_percent = -1;
    first.converted_s = -1;
    std::vector<int> gone(rows.begin() + 1, rows.end());
    // Rows are erased from the highest index down, so each erase leaves the lower indices valid.
    // With {2,0}, row 2 absorbs row 0, row 0 is erased, and the merged row moves to index 1.
    std::sort(gone.rbegin(), gone.rend());
    for (const int row : gone)
        rows_.erase(rows_.begin() + row);
    return true;
}

std::vector<std::string> TJobList::Sources(const TJobRow& row)
{
    // The row's own input comes first, then the joined inputs in order.
    std::vector<std::string> sources{row.input.FileName};
    for (const TInputOptions& joined : row.joined)
        sources.push_back(joined.FileName);
    return sources;
}

void TJobList::Remove(int row)
{
    // row must be an index inside the list; the rows after it move up by one.
    rows_.erase(rows_.begin() + row);
}

bool TJobList::Move(int row, int delta)
{
    const int other = row + delta;
    // Row 0 with delta -1 gives other = -1, so the call returns false.
    if (row < 0 || row >= Count() || other < 0 || other >= Count())
        return false;
    std::swap(rows_[static_cast<size_t>(row)], rows_[static_cast<size_t>(other)]);
    return true;
}

void TJobList::Clear()
{
    rows_.clear();
    ForgetTasks();
}

void TJobList::SetState(int row, TRowState state)
{
    // at() throws std::out_of_range for a row outside the list, as in the other setters.
    rows_.at(static_cast<size_t>(row)).state = state;
}

void TJobList::MarkAll(TRowState from, TRowState to)
{
    for (TJobRow& row : rows_) {
        if (row.state == from)
            row.state = to;
    }
}

int TJobList::CountIn(TRowState state) const
{
    return static_cast<int>(std::count_if(rows_.begin(), rows_.end(), [state](const TJobRow& row) { return row.state == state; }));
}

void TJobList::SetProgress(int row, int percent, int64_t converted_s)
{
    TJobRow& target = rows_.at(static_cast<size_t>(row));
    target.progress_percent = percent;
    target.converted_s = converted_s;
}

void TJobList::SetProgress(int row, int percent)
{
    rows_.at(static_cast<size_t>(row)).progress_percent = percent;
}

int TJobList::ResetForStart()
{
    int taken = 0;
    for (TJobRow& row : rows_) {
        if (!TakenAtStart(row.state))
            continue;
        // Progress 0 shows an empty bar; converted_s keeps its last value.
        row.progress_percent = 0;
        row.state = TRowState::rsReady;
        ++taken;
    }
    return taken;
}

bool TJobList::Reconvert(int row)
{
    if (row < 0 || row >= Count())
        return false;
    const TRowState state = rows_[static_cast<size_t>(row)].state;
    // Only done or failed rows qualify.
    if (state != TRowState::rsDone && state != TRowState::rsFailed)
        return false;
    TJobRow& target = rows_[static_cast<size_t>(row)];
    target.state = TRowState::rsReady;
    // -1 rather than ResetForStart's 0, so no bar shows until the next start.
    target.progress_percent = -1;
    target.converted_s = -1;
    return true;
}

std::string TJobList::FreeOutputName(const std::string& name, bool overwrite, const TNameTest& exists,
                                     const std::string& source) const
{
    // A candidate equal to any row's source or stored output, or to the source being added, counts
    // as taken, and CollisionFreeName picks another.
    const TNameTest reserved = [&](const std::string& candidate) {
        for (const TJobRow& row : rows_) {
            if (candidate == row.input.FileName || candidate == row.output.FileName)
                return true;
        }
        return candidate == source;
    };
    return CollisionFreeName(name, overwrite, exists, reserved);
}

std::string TJobList::OutputNameAtStart(int row, const std::string& folder, bool overwrite,
                                        const TNameTest& exists) const
{
    // At a start only the sources and the outputs of this batch's earlier tasks are reserved, not
    // the other rows' stored outputs, so a row can keep its own stored name.
    const TNameTest reserved = [&](const std::string& candidate) {
        for (const TJobRow& each : rows_) {
            if (candidate == each.input.FileName)
                return true;
        }
        return std::find(taskOutputs_.begin(), taskOutputs_.end(), candidate) != taskOutputs_.end();
    };
    const TJobRow& job = Row(row);
    // The row's subfolder is joined under folder before the stored name is rebuilt there.
    return RebuiltOutputName(JoinPath(folder, job.subfolder), job.output.FileName, overwrite, exists, reserved);
}

void TJobList::AddTask(int row, const std::string& outputName)
{
    taskRows_.push_back(row);
    // Both vectors grow together so that one task index addresses both.
    taskOutputs_.push_back(outputName);
}

int TJobList::TaskRowsIn(TRowState state) const
{
    return static_cast<int>(std::count_if(taskRows_.begin(), taskRows_.end(), [&](int row) {
        // Task rows outside the list, for example after a Remove, are skipped.
        return row >= 0 && row < Count() && rows_[static_cast<size_t>(row)].state == state;
    }));
}

int TJobList::RowOfTask(int task) const
{
    // A task outside this batch gives -1.
    return task >= 0 && task < TaskCount() ? taskRows_[static_cast<size_t>(task)] : -1;
}

bool TJobList::Save(const std::string& fileName, std::string& why) const
{
    if (rows_.empty()) {
        // An empty list removes the file and reports success whatever remove returns.
        std::remove(fileName.c_str());
        return true;
    }
    std::vector<TSavedRow> saved;
    saved.reserve(rows_.size());
    for (const TJobRow& row : rows_)
        saved.push_back({row.input, row.output, row.subfolder, row.joined});
    return SaveFileList(fileName, saved, why);
}

int TJobList::Restore(const std::vector<TSavedRow>& rows)
{
    int left = 0;
    for (const TSavedRow& row : rows) {
        // Once the list is full, every further saved row counts as left out; joined is set on the
        // new last row because Add takes only the input, output and subfolder.
        if (!Add(row.input, row.output, row.subfolder))
            ++left;
        else
            rows_.back().joined = row.joined;
    }
    return left;
}

} // namespace qv::app
