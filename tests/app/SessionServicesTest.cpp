// The real sleep lock and sleep watch against a stand-in for logind on a private bus: the
// inhibitor is a descriptor held until released, the sleep signal reaches the callback,
// and without logind the lock is simply not had.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <cstdlib>
#include <fstream>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include "MainWindowFixture.h"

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
    QTest::qWait(200); // the match rule reaches the bus
    for (bool sleeping : {true, false}) {
        QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                                         "PrepareForSleep");
        signal << sleeping;
        loginBus.send(signal);
    }
    EXPECT_TRUE(WaitFor([&] { return sleeps.size() == 2; }, 5000));
    EXPECT_EQ(sleeps, (std::vector<bool>{true, false}));
    context.watchSleep(nullptr);

    loginBus.unregisterObject("/org/freedesktop/login1");
    QDBusConnection::disconnectFromBus("fake-login");
    loginThread.quit();
    loginThread.wait();
    daemon.kill();
    daemon.waitForFinished();
}
