// The file list's model: rows and their states, moves at the edges, the row limit, the
// output names kept apart at an add and at a start, the task ↔ row mapping, and the save
// file: no display needed.
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "appcore/list/JobList.h"
#include "support/TestSupport.h"

using namespace qv;
using namespace qv::app;
namespace fs = std::filesystem;

namespace {

// A list of rows "src/<name>.wav" → "out/<name>.mp3".
TJobList ListOf(std::initializer_list<const char*> names)
{
    TJobList list;
    for (const char* name : names) {
        TInputOptions input;
        input.FileName = std::string("src/") + name + ".wav";
        TOutputOptions output;
        output.FileName = std::string("out/") + name + ".mp3";
        EXPECT_TRUE(list.Add(input, output));
    }
    return list;
}

std::string Sources(const TJobList& list)
{
    std::string text;
    for (const TJobRow& row : list.Rows())
        text += row.input.FileName.substr(4, 1);
    return text;
}

const TNameTest kNothingExists = [](const std::string&) { return false; };

} // namespace

TEST(JobList, MovesAndRemovalsKeepRecordsAndStatesWithTheirRows)
{
    struct Case {
        int row, delta;
        bool moved;
        const char* order;
    };
    const Case cases[] = {
        {1, -1, true, "bacd"}, {1, +1, true, "acbd"}, {0, -1, false, "abcd"},
        {3, +1, false, "abcd"}, {2, +2, false, "abcd"}, {-1, +1, false, "abcd"},
    };
    for (const Case& c : cases) {
        TJobList list = ListOf({"a", "b", "c", "d"});
        list.SetState(1, TRowState::rsDone);
        EXPECT_EQ(list.Move(c.row, c.delta), c.moved) << c.row << " " << c.delta;
        EXPECT_EQ(Sources(list), c.order) << c.row << " " << c.delta;
        // The state travels with the row's records.
        for (const TJobRow& row : list.Rows())
            EXPECT_EQ(row.state == TRowState::rsDone, row.input.FileName == "src/b.wav");
    }
    TJobList list = ListOf({"a", "b", "c"});
    list.Remove(1);
    EXPECT_EQ(Sources(list), "ac");
    EXPECT_EQ(list.Row(1).output.FileName, "out/c.mp3");
}

TEST(JobList, JoinedRowsBecomeTheFirstWithTheOthersSourcesInOrder)
{
    for (const std::vector<int>& refused : std::vector<std::vector<int>>{{1}, {}, {0, 4}, {2, 2}, {-1, 0}}) {
        TJobList list = ListOf({"a", "b", "c", "d"});
        EXPECT_FALSE(list.Join(refused));
        EXPECT_EQ(Sources(list), "abcd");
    }
    TJobList list = ListOf({"a", "b", "c", "d"});
    list.SetState(0, TRowState::rsDone);
    list.SetProgress(0, 100, 3);
    ASSERT_TRUE(list.Join({2, 3}));
    ASSERT_TRUE(list.Join({0, 2})); // a joined row joins with its sources
    EXPECT_EQ(Sources(list), "ab");
    const TJobRow& joined = list.Row(0);
    EXPECT_EQ(TJobList::Sources(joined), (std::vector<std::string>{"src/a.wav", "src/c.wav", "src/d.wav"}));
    EXPECT_EQ(joined.output.FileName, "out/a.mp3");
    EXPECT_EQ(joined.state, TRowState::rsReady) << "a joined row has not been converted";
    EXPECT_EQ(joined.progress_percent, -1);
}

TEST(JobList, StatesMarkedTogetherAndCountedAsABatchEnds)
{
    TJobList list = ListOf({"a", "b", "c", "d", "e"});
    list.SetState(0, TRowState::rsConverting);
    list.SetState(1, TRowState::rsPaused);
    list.SetState(2, TRowState::rsDone);
    list.SetState(3, TRowState::rsFailed);
    // A confirmed stop: converting and paused rows read stopped, the rest keep theirs.
    list.MarkAll(TRowState::rsConverting, TRowState::rsStopped);
    list.MarkAll(TRowState::rsPaused, TRowState::rsStopped);
    EXPECT_EQ(list.CountIn(TRowState::rsStopped), 2);
    EXPECT_EQ(list.CountIn(TRowState::rsDone), 1);
    EXPECT_EQ(list.CountIn(TRowState::rsFailed), 1);
    EXPECT_EQ(list.CountIn(TRowState::rsReady), 1);

    list.SetProgress(2, 100, 42);
    list.SetProgress(0, 30, 7);
    // A start takes every row but the completed one, which keeps its state and full bar.
    EXPECT_EQ(list.ResetForStart(), 4);
    for (int row = 0; row < list.Count(); ++row) {
        EXPECT_EQ(list.Row(row).state, row == 2 ? TRowState::rsDone : TRowState::rsReady) << row;
        EXPECT_EQ(list.Row(row).progress_percent, row == 2 ? 100 : 0) << row;
    }
    EXPECT_EQ(list.Row(0).converted_s, 7) << "the time cell keeps its last figure until progress comes";

    // "重新转换" sets a completed or a failed row back; the next start takes it again.
    EXPECT_FALSE(list.Reconvert(0));
    EXPECT_FALSE(list.Reconvert(9));
    EXPECT_TRUE(list.Reconvert(2));
    EXPECT_EQ(list.Row(2).state, TRowState::rsReady);
    EXPECT_EQ(list.Row(2).progress_percent, -1);
    EXPECT_EQ(list.ResetForStart(), 5);
    list.SetState(3, TRowState::rsFailed);
    list.SetProgress(3, 40, 9);
    EXPECT_TRUE(list.Reconvert(3));
    EXPECT_EQ(list.Row(3).state, TRowState::rsReady);
    EXPECT_EQ(list.Row(3).progress_percent, -1);
    EXPECT_EQ(list.Row(3).converted_s, -1);
}

TEST(JobList, TheRowLimitRefusesTheNextAdd)
{
    TJobList list;
    for (int i = 0; i < TJobList::MAX_ROWS; ++i)
        ASSERT_TRUE(list.Add(TInputOptions(), TOutputOptions())) << i;
    EXPECT_TRUE(list.Full());
    EXPECT_FALSE(list.Add(TInputOptions(), TOutputOptions()));
    EXPECT_EQ(list.Count(), TJobList::MAX_ROWS);
}

TEST(JobList, OutputNamesNeverMeetASourceOrAnotherRowsOutput)
{
    const TJobList list = ListOf({"a", "b"});
    const std::set<std::string> onDisk = {"out/x.mp3"};
    const TNameTest exists = [&](const std::string& name) { return onDisk.count(name) > 0; };
    struct Case {
        const char* wanted;
        bool overwrite;
        const char* source;
        const char* expected;
    };
    const Case cases[] = {
        {"out/new.mp3", false, "src/new.wav", "out/new.mp3"},
        {"out/a.mp3", false, "src/a2.wav", "out/a(New_1).mp3"},   // another row's output
        {"out/a.mp3", true, "src/a2.wav", "out/a(New_1).mp3"},    // ... whatever the choice
        {"src/b.wav", true, "src/z.wav", "src/b(New_1).wav"},     // a row's source
        {"in/s.mp3", true, "in/s.mp3", "in/s(New_1).mp3"},        // the source itself
        {"out/x.mp3", false, "src/x.wav", "out/x(New_1).mp3"},    // an existing file
        {"out/x.mp3", true, "src/x.wav", "out/x.mp3"},            // written over when chosen
    };
    for (const Case& c : cases)
        EXPECT_EQ(list.FreeOutputName(c.wanted, c.overwrite, exists, c.source), c.expected) << c.wanted;
}

TEST(JobList, TasksMapToRowsAndAStartKeepsTheirOutputsApart)
{
    TJobList list;
    for (const char* name : {"one", "two", "three"}) {
        TInputOptions input;
        input.FileName = std::string("src/") + name + ".wav";
        TOutputOptions output;
        output.FileName = "old/same(New_1).mp3"; // three rows that once got the same name
        list.Add(input, output);
    }
    // Row 1 could not start: tasks 0 and 1 convert rows 0 and 2, into the folder of this
    // start, the "(New_n)" mark made again from the names this batch has taken.
    const std::string first = list.OutputNameAtStart(0, "new", false, kNothingExists);
    EXPECT_EQ(first, "new/same.mp3");
    list.AddTask(0, first);
    const std::string second = list.OutputNameAtStart(2, "new", false, kNothingExists);
    EXPECT_EQ(second, "new/same(New_1).mp3");
    list.AddTask(2, second);
    EXPECT_EQ(list.TaskCount(), 2);
    EXPECT_EQ(list.RowOfTask(0), 0);
    EXPECT_EQ(list.RowOfTask(1), 2);
    EXPECT_EQ(list.RowOfTask(2), -1);
    EXPECT_EQ(list.RowOfTask(-1), -1);
    EXPECT_EQ(list.OutputNameAtStart(1, "new", false, kNothingExists), "new/same(New_2).mp3");
    list.ForgetTasks();
    EXPECT_EQ(list.TaskCount(), 0);
    EXPECT_EQ(list.OutputNameAtStart(1, "new", false, kNothingExists), "new/same.mp3");
}

TEST(JobList, SavedAndRestoredUpToTheLimitAndAnEmptyListLeavesNoFile)
{
    const std::string file = qv::test::ScratchDir("JobListSave") + "/filelist.sav";
    TJobList list = ListOf({"a", "b", "c"});
    ASSERT_TRUE(list.Move(2, -1));
    std::string why;
    ASSERT_TRUE(list.Save(file, why)) << why;

    std::vector<TSavedRow> rows;
    ASSERT_EQ(LoadFileList(file, rows, why), TListLoad::llLoaded) << why;
    TJobList again;
    EXPECT_EQ(again.Restore(rows), 0);
    EXPECT_EQ(Sources(again), "acb");
    EXPECT_EQ(again.Row(1).output.FileName, "out/c.mp3");

    // More rows than the list holds: the rest are counted, not added.
    std::vector<TSavedRow> many(TJobList::MAX_ROWS + 3);
    TJobList full;
    EXPECT_EQ(full.Restore(many), 3);
    EXPECT_EQ(full.Count(), TJobList::MAX_ROWS);

    again.Clear();
    ASSERT_TRUE(again.Save(file, why));
    EXPECT_FALSE(fs::exists(file));
}
