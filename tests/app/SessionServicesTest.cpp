// The real sleep lock and sleep watch against a stand-in for logind on a private bus: the
// inhibitor is a descriptor held until released, the sleep signal reaches the callback,
// and without logind the lock is simply not had.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <cstdlib>
#include <fstream>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include "MainWindowFixture.h"
#include "app/SingleInstance.h"
#include "appcore/settings/AppSettings.h"
#include "appcore/settings/ListSave.h"

using namespace qv::app;
using namespace qv::test;

namespace {

// logind's manager as far as the application uses it. Runs on a thread of its own: the
// application's calls block its caller.
class TFakeLogin : public QDBusVirtualObject {
public:
    // Everything the test reads is written on the fake's thread before the reply goes out:
    // the test, woken by the reply, must find it there.
    std::atomic<int> inhibits{0};
    std::atomic<int> heldEnd{-1}; // the read end of the pipe whose write end was handed out

    QStringList Arguments() const // of the last Inhibit
    {
        std::lock_guard lock(mutex_);
        return arguments_;
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() != QLatin1String("Inhibit"))
            return false;
        {
            std::lock_guard lock(mutex_);
            arguments_.clear();
            for (const QVariant& argument : message.arguments())
                arguments_ << argument.toString();
        }
        int ends[2];
        if (::pipe(ends) != 0)
            return false;
        heldEnd = ends[0];
        const QDBusUnixFileDescriptor handed(ends[1]); // a copy goes out
        ::close(ends[1]);
        ++inhibits;
        connection.send(message.createReply(QVariant::fromValue(handed)));
        return true;
    }
    QString introspect(const QString&) const override { return QString(); }

private:
    mutable std::mutex mutex_;
    QStringList arguments_;
};

// True once every writer of the pipe has closed it.
bool WriterClosed(int readEnd)
{
    pollfd entry{readEnd, POLLIN, 0};
    if (::poll(&entry, 1, 0) <= 0)
        return false;
    char byte;
    return ::read(readEnd, &byte, 1) == 0;
}

} // namespace

TEST(SessionServices, TheSleepLockIsADescriptorHeldUntilReleasedAndTheSleepSignalArrives)
{
    const std::string dir = ScratchDir("SessionServices");
    const std::string socket = dir + "/bus";
    std::ofstream(dir + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << socket
        << "</listen><policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
           "</policy></busconfig>\n";
    QProcess daemon;
    daemon.start("dbus-daemon", {"--nofork", QString::fromStdString("--config-file=" + dir + "/bus.conf")});
    if (!daemon.waitForStarted(5000))
        GTEST_SKIP() << "no dbus-daemon on this machine";
    ASSERT_TRUE(WaitFor([&] { return fs::exists(socket); }, 5000));
    const QString address = QString::fromStdString("unix:path=" + socket);
    // The application's "system bus" is the private one (first use in this process).
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8().constData(), 1);

    QThread loginThread;
    TFakeLogin login;
    login.moveToThread(&loginThread);
    loginThread.start();
    QDBusConnection loginBus = QDBusConnection::connectToBus(address, "fake-login");
    ASSERT_TRUE(loginBus.isConnected());

    TAppContext context;
    context.UseSystemServices();
    // No logind yet: no lock, and no wait for one.
    EXPECT_FALSE(context.inhibitSleep());

    ASSERT_TRUE(loginBus.registerVirtualObject("/org/freedesktop/login1", &login));
    ASSERT_TRUE(loginBus.registerService("org.freedesktop.login1"));

    ASSERT_TRUE(context.inhibitSleep());
    EXPECT_EQ(login.Arguments(), (QStringList{"sleep:idle", "Quorvex", "正在转换视频音频文件", "block"}));
    EXPECT_TRUE(context.inhibitSleep()) << "held already: not taken twice";
    EXPECT_EQ(login.inhibits.load(), 1);
    EXPECT_FALSE(WriterClosed(login.heldEnd)) << "held while the batch runs";
    context.releaseSleep();
    // The bus's own copies go as its messages are freed, on its thread.
    EXPECT_TRUE(WaitFor([&] { return WriterClosed(login.heldEnd); }, 5000))
        << "released: logind sees the descriptor closed";
    ::close(login.heldEnd);

    std::vector<bool> sleeps;
    context.watchSleep([&](bool sleeping) { sleeps.push_back(sleeping); });
    auto sendSleep = [&](bool sleeping) {
        QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                                         "PrepareForSleep");
        signal << sleeping;
        loginBus.send(signal);
    };
    // The watch's match rule reaches the bus in its own time: the first signal is sent
    // again until one arrives.
    QElapsedTimer resent;
    resent.start();
    ASSERT_TRUE(WaitFor([&] {
        if (sleeps.empty() && resent.elapsed() >= 100) {
            sendSleep(true);
            resent.restart();
        }
        return !sleeps.empty();
    }, 10000));
    sendSleep(false);
    EXPECT_TRUE(WaitFor([&] { return sleeps.size() >= 2 && !sleeps.back(); }, 5000));
    EXPECT_EQ(sleeps.back(), false);
    for (size_t i = 0; i + 1 < sleeps.size(); ++i)
        EXPECT_TRUE(sleeps[i]) << "every signal before the last said sleeping";
    context.watchSleep(nullptr);

    loginBus.unregisterObject("/org/freedesktop/login1");
    QDBusConnection::disconnectFromBus("fake-login");
    loginThread.quit();
    loginThread.wait();
    daemon.kill();
    daemon.waitForFinished();
}

// One window per user: a second start hands its files to the running window and ends,
// whatever the order of the starts; a socket left by a killed window is no window.
TEST(SingleInstance, ASecondStartHandsItsFilesToTheRunningWindow)
{
    const std::string dir = qv::test::ScratchDir("SingleInstance");
    const std::string socket = dir + "/instance.sock";
    std::ofstream(socket) << "left by a window that was killed";
    TSingleInstance first(socket);
    std::vector<std::vector<std::string>> arrived;
    ASSERT_EQ(first.Start({}), TSingleInstance::TStart::stFirst);

    // The second start runs in a process of its own, as it does for a user; the running
    // window answers from its event loop.
    auto secondStart = [&](const std::vector<std::string>& files) {
        auto result = std::async(std::launch::async, [&, files] {
            TSingleInstance second(socket);
            return second.Start(files);
        });
        while (result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            QCoreApplication::processEvents();
        return result.get();
    };
    EXPECT_EQ(secondStart({"/videos/a b.mp4", "/videos/中文.mkv"}), TSingleInstance::TStart::stHanded);
    EXPECT_EQ(secondStart({}), TSingleInstance::TStart::stHanded);
    // Handed over before the window was there to take them: they wait for it.
    QCoreApplication::processEvents();
    first.SetReceiver([&](const std::vector<std::string>& files) { arrived.push_back(files); });
    ASSERT_TRUE(WaitFor([&] { return arrived.size() == 2; }, 5000));
    EXPECT_EQ(arrived[0], (std::vector<std::string>{"/videos/a b.mp4", "/videos/中文.mkv"}));
    EXPECT_TRUE(arrived[1].empty()) << "a start without files only brings the window up";
}

// The program started twice, as from a file manager's "Open with Quorvex": the second
// start leaves the running window's saved list alone (it asks no crash question) and ends.
TEST(SingleInstance, TheProgramStartedTwiceKeepsOneWindowAndItsList)
{
    const std::string dir = qv::test::ScratchDir("SingleInstanceProgram");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("QUORVEX_SETTINGS", QString::fromStdString(dir + "/system.ini"));
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(dir));
    environment.insert("HOME", QString::fromStdString(dir));
    environment.insert("SDL_AUDIODRIVER", "dummy");
    // A list saved by a window that did not close normally.
    qv::TInputOptions input;
    input.FileName = qv::test::Fixture("audio.wav");
    qv::TOutputOptions output;
    output.FileName = dir + "/audio.mp3";
    std::string why;
    ASSERT_TRUE(SaveFileList(dir + "/filelist.sav", {{input, output}}, why)) << why;
    QProcess first;
    first.setProcessEnvironment(environment);
    first.start(QUORVEX_APP, {});
    ASSERT_TRUE(first.waitForStarted(10000));
    const std::string socket = InstanceSocketPath(dir + "/system.ini", dir);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(socket); }, 30000)) << "the first window listens";
    // The first window asks whether to restore its saved list (it stays open: nobody
    // answers); the second start must neither ask nor remove the list.
    const std::string saved = dir + "/filelist.sav";
    const std::string savedBefore = qv::test::FileContents(saved);
    ASSERT_FALSE(savedBefore.empty());

    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(QUORVEX_APP, {QString::fromStdString(qv::test::Fixture("audio.wav"))});
    const bool ended = second.waitForFinished(20000);
    if (!ended)
        second.kill();
    EXPECT_TRUE(ended) << "the second start hands over and ends";
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(qv::test::FileContents(saved), savedBefore);
    EXPECT_EQ(first.state(), QProcess::Running);
    first.kill();
    first.waitForFinished(10000);
}

// "quorvex FILE" while the window is open and idle, as a file manager's "Open with" does,
// again and again: each time the window takes the file through the chooser and the
// options dialog (whose event loops run while the second start hangs up) and goes on.
TEST(SingleInstance, FilesHandedToAnIdleWindowAreAddedEveryTime)
{
    FreshSettings("HandedToIdle");
    const std::string dir = qv::test::ScratchDir("HandedToIdleRuntime");
    MainWindow w;
    // Where the program started with these settings and this runtime folder looks.
    TSingleInstance instance(InstanceSocketPath(SettingsFileName(), dir));
    ASSERT_EQ(instance.Start({}), TSingleInstance::TStart::stFirst);
    instance.SetReceiver([&](const std::vector<std::string>& files) { w.form->TakeHandedFiles(files); });

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("QUORVEX_SETTINGS", QString::fromStdString(SettingsFileName()));
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(dir));
    const std::string tone = CopyOf("audio.wav", dir, "tone.wav");
    constexpr int kHandOvers = 25;
    for (int round = 0; round < kHandOvers; ++round) {
        w.AnswerChooser(3, 0); // tab 4, "MP3音频格式", 下一步, 确定
        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(QUORVEX_APP, {QString::fromStdString(tone)});
        ASSERT_TRUE(WaitFor([&] { return second.state() == QProcess::NotRunning; }, 30000)) << round;
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit) << round;
        EXPECT_EQ(second.exitCode(), 0) << "handed over: " << round;
        ASSERT_TRUE(WaitFor([&] { return w.Rows() == round + 1; }, 30000)) << "added in round " << round;
        ASSERT_TRUE(WaitFor([&] { return !w.form->Chooser().isVisible() && !w.form->Options().isVisible(); }, 30000));
    }
    EXPECT_EQ(w.form->Cell(kHandOvers - 1, lcTargetFormat), QStringLiteral("MP3"));
    EXPECT_TRUE(w.messages.empty());
}

