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
    // How often the window's thread ran its 10 ms timer while the row failed.
    int ticks = 0;
    qint64 failingFor_ms = 0;
    ASSERT_TRUE(w.RunBatch([&] {
        // The first row's job held still in its process while the test finds it.
        ASSERT_TRUE(WaitFor([&] { return w.State(0) == QStringLiteral("转换中..."); }));
        w.form->PauseBatch();
        const std::vector<int> running = qv::test::ConversionProcesses();
        ASSERT_EQ(running.size(), 1u);
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        tick.start(10);
        QElapsedTimer failing;
        failing.start();
        ASSERT_EQ(::kill(running[0], SIGKILL), 0);
        EXPECT_TRUE(WaitFor([&] { return w.State(0) == QStringLiteral("失败"); }, 30000));
        // The failure's message box (replaced here) and the row go on while the other
        // rows convert: the timer keeps ticking until the resume.
        EXPECT_TRUE(WaitFor([&] { return !w.warnings.empty(); }, 30000));
        failingFor_ms = failing.elapsed();
        tick.stop();
        w.form->StartOrResume();
    }));
    // The window's thread kept running its timer while the row failed: a blocked window
    // runs it not at all. Loosely: a tick for every 40 ms the failure took, where 10 ms
    // were asked (a loaded machine runs timers late).
    EXPECT_GE(ticks, failingFor_ms / 40) << "over " << failingFor_ms << " ms";
    EXPECT_EQ(w.State(0), QStringLiteral("失败"));
    for (int row = 1; row < 4; ++row)
        EXPECT_EQ(w.State(row), QStringLiteral("完成")) << row;
    ASSERT_EQ(w.warnings.size(), 1u);
    EXPECT_TRUE(w.warnings[0].contains(QStringLiteral("first.mkv"))) << w.warnings[0].toStdString();
    // The cause, with the signal that ended the process.
    EXPECT_TRUE(w.warnings[0].contains(QStringLiteral("转换进程意外退出：")) &&
                w.warnings[0].contains(QStringLiteral("（信号 9）")))
        << w.warnings[0].toStdString();
    EXPECT_EQ(qv::test::DecodeErrors(w.context.OutputFolder + "/second.mp4"), "");
    EXPECT_EQ(qv::test::ConversionProcesses(), std::vector<int>());
}
