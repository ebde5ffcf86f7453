// The program's start as main() makes it, on a machine whose locale is not Chinese: Qt's
// own texts, dates and sizes in Chinese; the platform for what a desktop asks; and the
// environment given back to the processes the program starts.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include "app/SingleInstance.h"
#include "app/StartUp.h"

namespace fs = std::filesystem;
using namespace qv::app;

namespace {
// The environment this test program was started with (see main below).
QByteArray startLcAll, startLcTime;

std::string ScratchFolder(const std::string& name)
{
    const fs::path dir = fs::temp_directory_path() / ("quorvex-startup-" + std::to_string(::getpid())) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

bool WaitUntil(const std::function<bool()>& condition, int timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeout_ms)
            return false;
        QTest::qWait(20);
    }
    return true;
}
} // namespace

TEST(StartUp, APlatformThatCannotShowThePlayerIsAnsweredWithXcb)
{
    const struct {
        const char* requested;
        const char* platform;
    } cases[] = {
        {"", "xcb"},          {"wayland", "xcb"}, {"wayland-egl", "xcb"}, {"wayland;xcb", "xcb"},
        {"xcb", "xcb"},       {"offscreen", "offscreen"}, {"vnc", "vnc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlatformFor(c.requested), QByteArray(c.platform)) << c.requested;
}

// The open dialog's list: a folder reads "文件夹", dates and sizes as Chinese writes them.
TEST(StartUp, QtsOwnTextsDatesAndSizesAreChinese)
{
    const fs::path dir = fs::temp_directory_path() / ("quorvex-startup-" + std::to_string(::getpid()));
    fs::create_directories(dir / "子文件夹");
    std::ofstream(dir / "a.txt") << "12345";
    QFileSystemModel model;
    const QModelIndex root = model.setRootPath(QString::fromStdString(dir.string()));
    for (int i = 0; i < 500 && model.rowCount(root) < 2; ++i)
        QTest::qWait(10);
    ASSERT_EQ(model.rowCount(root), 2);
    for (int row = 0; row < 2; ++row) {
        const QString name = model.data(model.index(row, 0, root)).toString();
        const QString size = model.data(model.index(row, 1, root)).toString();
        const QString type = model.data(model.index(row, 2, root)).toString();
        const QString date = model.data(model.index(row, 3, root)).toString();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}/\\d{1,2}/\\d{1,2} ")).match(date).hasMatch())
            << name.toStdString() << ": " << date.toStdString();
        if (name == QStringLiteral("子文件夹"))
            EXPECT_EQ(type, QStringLiteral("文件夹"));
        else
            EXPECT_EQ(size, QStringLiteral("5 字节"));
    }
    EXPECT_EQ(QApplication::translate("QFileDialog", "Look in:"), QStringLiteral("查找范围："));
    EXPECT_EQ(QLocale().language(), QLocale::Chinese);
    fs::remove_all(dir);
}

TEST(StartUp, TheProcessesTheProgramStartsGetTheUsersEnvironment)
{
    EXPECT_EQ(qgetenv("LC_ALL"), startLcAll);
    EXPECT_EQ(qgetenv("LC_TIME"), startLcTime);
    EXPECT_FALSE(qEnvironmentVariableIsSet("LC_MESSAGES"));
}

// A desktop that asks Qt for Wayland: the program starts anyway, on X through XWayland (here
// the test's X display), and listens for a second start as it always does.
TEST(StartUp, TheProgramStartsWhenTheDesktopAsksForWayland)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "no X display";
    const std::string dir = ScratchFolder("WaylandAsked");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "wayland");
    environment.insert("QUORVEX_SETTINGS", QString::fromStdString(dir + "/system.ini"));
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(dir));
    environment.insert("HOME", QString::fromStdString(dir));
    environment.insert("SDL_AUDIODRIVER", "dummy");
    const std::string socket = InstanceSocketPath(dir + "/system.ini", dir);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QUORVEX_APP, {});
    ASSERT_TRUE(program.waitForStarted(10000));
    const bool listening = WaitUntil([&] { return fs::exists(socket) || program.state() == QProcess::NotRunning; }, 30000) &&
                           program.state() == QProcess::Running;
    EXPECT_TRUE(listening) << "it ended: " << program.readAll().toStdString();
    program.kill();
    program.waitForFinished(10000);
}

int main(int argc, char** argv)
{
    // A machine in English, with LC_ALL set as some set it; as main() does next.
    qputenv("LC_ALL", "C.UTF-8");
    qputenv("LC_TIME", "en_US.UTF-8");
    qunsetenv("LC_MESSAGES");
    startLcAll = qgetenv("LC_ALL");
    startLcTime = qgetenv("LC_TIME");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TStartEnvironment environment;
    QApplication application(argc, argv);
    environment.Restore();
    InstallChineseTexts(application);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
