// The list under load: five hundred rows added in one pass, moved and removed, with the
// list model and the save file following every step.
#include <filesystem>

#include <QTreeWidget>

#include <gtest/gtest.h>

#include "appcore/settings/ListSave.h"
#include "MainWindowFixture.h"

using namespace qv::app;
using namespace qv::test;
namespace fs = std::filesystem;

TEST(MainWindowLoad, FiveHundredRowsAddedMovedAndRemovedKeepTheListAndItsSaveInStep)
{
    FreshSettings("ListLoad");
    const std::string dir = ScratchDir("ListLoadSources");
    const std::string saved = dir + "/list.sav";
    MainWindow w(saved);
    constexpr int kRows = 500;
    std::vector<std::string> files;
    for (int i = 0; i < kRows; ++i) {
        const std::string file = dir + "/f" + std::to_string(1000 + i) + ".wav";
        fs::create_symlink(Fixture("audio.wav"), file);
        files.push_back(file);
    }
    w.AnswerChooser(0, 0);
    w.form->AddFiles(files);
    ASSERT_EQ(w.Rows(), kRows);
    EXPECT_TRUE(w.messages.empty());

    // Each row's record holds its own source; every output name differs.
    auto check = [&] {
        ASSERT_EQ(w.form->Jobs().Count(), w.Rows());
        std::vector<std::string> outputs;
        for (int row = 0; row < w.Rows(); ++row) {
            const TJobRow& job = w.form->Jobs().Row(row);
            EXPECT_EQ(job.state, TRowState::rsReady);
            EXPECT_EQ(w.form->Cell(row, lcSource).toStdString(), job.input.FileName) << row;
            EXPECT_EQ(w.form->Cell(row, lcNumber), QString::number(row + 1));
            outputs.push_back(job.output.FileName);
        }
        std::sort(outputs.begin(), outputs.end());
        EXPECT_EQ(std::adjacent_find(outputs.begin(), outputs.end()), outputs.end());
        QTest::qWait(0); // the save the edits asked for
        std::vector<TSavedRow> rows;
        std::string why;
        ASSERT_EQ(LoadFileList(saved, rows, why), TListLoad::llLoaded) << why;
        ASSERT_EQ(static_cast<int>(rows.size()), w.Rows());
        for (int row = 0; row < w.Rows(); ++row) {
            EXPECT_EQ(rows[row].input.FileName, w.form->Jobs().Row(row).input.FileName) << row;
            EXPECT_EQ(rows[row].output.FileName, w.form->Jobs().Row(row).output.FileName) << row;
        }
    };
    check();

    // The first row to the end, one step at a time, and a middle row up to the top.
    QTreeWidget* list = w.form->FileList();
    const std::string first = w.form->Cell(0, lcSource).toStdString();
    list->setCurrentItem(list->topLevelItem(0));
    for (int step = 0; step < kRows - 1; ++step)
        w.form->MoveSelectedRow(+1);
    EXPECT_EQ(w.form->Cell(kRows - 1, lcSource).toStdString(), first);
    const std::string middle = w.form->Cell(250, lcSource).toStdString();
    list->setCurrentItem(list->topLevelItem(250));
    for (int step = 0; step < 260; ++step) // ten more than needed: the top stops it
        w.form->MoveSelectedRow(-1);
    EXPECT_EQ(w.form->Cell(0, lcSource).toStdString(), middle);
    check();

    // Every other row removed, from the end.
    for (int row = kRows - 1; row >= 0; row -= 2) {
        list->setCurrentItem(list->topLevelItem(row));
        w.form->RemoveSelectedRow();
    }
    ASSERT_EQ(w.Rows(), kRows / 2);
    check();

    // What a crash leaves is what the next start shows.
    const std::vector<TJobRow> before = w.form->Jobs().Rows();
    w.form.reset();
    MainWindow again(saved);
    ASSERT_EQ(again.Rows(), kRows / 2);
    for (int row = 0; row < again.Rows(); ++row)
        EXPECT_EQ(again.form->Jobs().Row(row).output.FileName, before[row].output.FileName) << row;
    again.form->ClearList();
    QTest::qWait(0);
    EXPECT_FALSE(fs::exists(saved)) << "an empty list leaves nothing to offer";
}
