// A conversion process that dies under the window: its row reads "失败" with the cause
// within a second, the window keeps answering meanwhile, the other rows complete, and no
// conversion process is left behind.
#include <signal.h>

#include <gtest/gtest.h>

#include "MainWindowFixture.h"

using namespace qv::test;

TEST(MainWindowCrash, AKilledConversionFailsItsRowOnly)
{
    FreshSettings("MainCrash");
    MainWindow w;
    w.form->Converter().SetProgressInterval(100);
    const std::string dir = qv::test::ScratchDir("MainCrashSources");
    // Large enough pictures that a row converts for a few seconds.
    const std::string source = dir + "/source.mkv";
    ASSERT_EQ(qv::test::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                             "testsrc2=size=640x480:rate=25", "-f", "lavfi", "-i", "sine=frequency=440", "-t", "20",
                             "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", source})
                  .exitCode,
              0);
    for (const char* name : {"first.mkv", "second.mkv", "third.mkv", "fourth.mkv"}) {
        fs::copy_file(source, dir + "/" + name);
        ASSERT_EQ(w.Add(dir + "/" + name, 102), TMainWindow::TAddOutcome::aoAdded);
    }
    // The longest the window's thread went without running its 10 ms timer.
    qint64 longestGap_ms = 0;
    ASSERT_TRUE(w.RunBatch([&] {
        // The first row's job held still in its process while the test finds it.
        ASSERT_TRUE(WaitFor([&] { return w.State(0) == QStringLiteral("转换中..."); }));
        w.form->PauseBatch();
        const std::vector<int> running = qv::test::ConversionProcesses();
        ASSERT_EQ(running.size(), 1u);
        QTimer tick;
        QElapsedTimer sinceTick;
        sinceTick.start();
        QObject::connect(&tick, &QTimer::timeout, [&] { longestGap_ms = std::max(longestGap_ms, sinceTick.restart()); });
        tick.start(10);
        ASSERT_EQ(::kill(running[0], SIGKILL), 0);
        EXPECT_TRUE(WaitFor([&] { return w.State(0) == QStringLiteral("失败"); }, 1000));
        QTest::qWait(500);
        tick.stop();
        w.form->StartOrResume();
    }));
    // A 10 ms timer of the window's thread kept firing while the row failed (a loaded
    // machine may hold it up a little, a blocked window for good).
    EXPECT_LT(longestGap_ms, 250);
    EXPECT_EQ(w.State(0), QStringLiteral("失败"));
    for (int row = 1; row < 4; ++row)
        EXPECT_EQ(w.State(row), QStringLiteral("完成")) << row;
    ASSERT_EQ(w.warnings.size(), 1u);
    EXPECT_TRUE(w.warnings[0].contains(QStringLiteral("first.mkv"))) << w.warnings[0].toStdString();
    EXPECT_TRUE(w.warnings[0].contains(QStringLiteral("转换进程意外退出"))) << w.warnings[0].toStdString();
    EXPECT_EQ(qv::test::DecodeErrors(w.context.OutputFolder + "/second.mp4"), "");
    EXPECT_EQ(qv::test::ConversionProcesses(), std::vector<int>());
}
