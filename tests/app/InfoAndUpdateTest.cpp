// The information dialog's texts from generated files, and the update check against a
// small HTTP server of the test's own on 127.0.0.1.
#include <filesystem>
#include <fstream>

#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/AppContext.h"
#include "app/UpdateDialog.h"
#include "appcore/update/UpdateDescription.h"
#include "app/MediaInfoDialog.h"
#include "appcore/info/MediaInfo.h"
#include "probe/AVProbe.h"
#include "support/TestSupport.h"

using namespace qv::app;

TEST(MediaInfo, DialogShowsTheTexts)
{
    qv::test::LoadConverterLibraries();
    TAppContext context;
    QString shown;
    // The callback keeps the text instead of opening a box, so the details text can be checked
    // below; the parent and the title are ignored.
    context.information = [&](QWidget*, const QString& text, const QString&) { shown = text; };
    qv::TAVProbe probe;
    TMediaInfoTexts texts;
    ASSERT_TRUE(ReadMediaInfo(probe, qv::test::Fixture("av_h264_aac.mp4"), texts));
    TMediaInfoDialog dialog(context);
    dialog.SetTexts(texts);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("视频信息提示"));
    EXPECT_EQ(dialog.size(), QSize(650, 455));
    EXPECT_EQ(dialog.Value("文件名："), QStringLiteral("av_h264_aac.mp4"));
    EXPECT_EQ(dialog.Value("文件扩展名："), QStringLiteral(".mp4"));
    EXPECT_EQ(dialog.Value("视频分辨率："), QStringLiteral("320*240"));
    EXPECT_EQ(dialog.Value("视频帧率："), QStringLiteral("25.00"));
    EXPECT_EQ(dialog.Value("音频声道："), QStringLiteral("单声道"));
    // Only the unit and its spacing are checked, because the figure before it is not fixed here.
    EXPECT_TRUE(dialog.Value("音频比特率：").endsWith(QStringLiteral("  kbps")));
    dialog.DetailsClick();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("File Name")));

    // A line longer than the dialog: shortened with "…", the whole in its tooltip; Enter
    // closes the dialog even with the focus on 显示详细信息.
    texts.videoDescription = std::string(300, 'x');
    // Hidden and shown again around SetTexts, so the labels are laid out afresh with the
    // 300-character line before any label is measured.
    dialog.hide();
    dialog.SetTexts(texts);
    dialog.show();
    EXPECT_TRUE(dialog.Value("视频流信息：").endsWith(QStringLiteral("…")));
    // The shortened label is found by its tooltip, which must hold the untouched 300 'x' text.
    QLabel* line = nullptr;
    for (QLabel* label : dialog.findChildren<QLabel*>())
        if (label->toolTip() == QString::fromStdString(texts.videoDescription))
            line = label;
    ASSERT_NE(line, nullptr) << "the whole line in a tooltip";
    // The shortened text must fit inside the label's own width.
    EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->width());
    // Cleared, so that a call to the information callback from the key press below would show up.
    shown.clear();
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("显示详细信息"))
            button->setFocus();
    // With the focus on the details button, Return must accept the dialog rather than press that
    // button, and an empty shown proves the details did not open.
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_TRUE(shown.isEmpty()) << "the details are not opened";
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

namespace {

// Serves one fixed answer to every request; "silent" answers nothing at all.
class TTestServer : public QTcpServer {
public:
    // Sent as the whole reply after a fixed 200 header whose Content-Length is this size; tests
    // change it between checks.
    QByteArray body;
    // When set, each request is read and dropped with no reply, so the client can only end by its
    // own timeout.
    bool silent = false;

    TTestServer()
    {
        // Port 0 lets the system pick a free port, which Address reads back through serverPort;
        // the tests assert isListening rather than the result of this call.
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // Drains every pending connection, because one newConnection signal can stand for
            // several.
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // The request is read and discarded, since the answer never depends on it.
                    socket->readAll();
                    if (silent)
                        return;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    // Closing after the write matches the Connection: close header.
                    socket->disconnectFromHost();
                });
            }
        });
    }
    // Only the port differs between servers; the path is fixed.
    QString Address() const { return QStringLiteral("http://127.0.0.1:%1/update.ini").arg(serverPort()); }
};

} // namespace

TEST(UpdateCheck, VersionsFailuresAndLinks)
{
    // Only a settings path not already set in the environment is used, because the last argument 0
    // keeps an existing value; the same call appears in the timeout test.
    const std::string dir = qv::test::ScratchDir("UpdateCheck");
    ::setenv("QUORVEX_SETTINGS", (dir + "/system.ini").c_str(), 0);
    TAppContext context;
    std::vector<QString> opened, messages;
    context.shellOpen = [&](const QString& target) {
        opened.push_back(target);
        return true;
    };
    context.information = [&](QWidget*, const QString& text, const QString&) { messages.push_back(text); };
    // Shown before any server exists, so the download button is checked while no check has run.
    TUpdateDialog window(context);
    window.show();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("网上升级"));
    EXPECT_FALSE(window.DownloadButton()->isEnabled());
    TTestServer server;
    ASSERT_TRUE(server.isListening());
    ::setenv("QUORVEX_UPDATE_URL", server.Address().toUtf8().constData(), 1);
    // Where the last good answer is kept; after each bad check it must still hold the good body.
    const std::string updateFile = TUpdateDialog::UpdateFileName();

    // Versions compared with this program's (4.1.0) as versions: only a newer one is offered.
    ASSERT_STREQ(ProgramVersion(), "4.1.0") << "the cases below are written for 4.1.0";
    // Pairs each version with whether it beats 4.1.0: "4.1" counts as equal, so a missing part is
    // treated as zero, and "4.10" is offered because its second part, ten, is above one.
    const struct {
        const char* version;
        bool offered;
    } kVersions[] = {{"4.1.0", false}, {"4.1", false}, {"1.63", false}, {"1.62", false}, {"4.0.9", false},
                     {"4.1.1", true},  {"4.10", true}, {"5", true}};
    for (const auto& v : kVersions) {
        SCOPED_TRACE(v.version);
        // A minimal [version] section with only new and links1.
        server.body = QByteArray("[version]\nnew=") + v.version + "\nlinks1=https://example.org/q.tar.gz\n";
        window.CheckForUpdate();
        EXPECT_EQ(window.Status()->text(), v.offered ? QStringLiteral("发现新版本程序,您可以升级下载新版本。")
                                                     : QStringLiteral("没有检测到新版本,现在使用的为最新版本!"));
        // The bar reaches 100 after any answered check, whether or not a version is offered.
        EXPECT_EQ(window.ProgressBar()->value(), 100);
        EXPECT_EQ(window.DownloadButton()->isEnabled(), v.offered);
    }

    // A newer one, with all four lines; the download opens the link.
    server.body = "[version]\nnew=4.2\ndate=2026-12-01\nsize=20MB\nlinks1=https://example.org/q.tar.gz\n";
    window.CheckForUpdate();
    const QString memo = window.Memo()->toPlainText();
    for (const char* line : {"发现新版本程序....", "软件名称:Quorvex", "最新版本:4.2", "更新日期:2026-12-01",
                             "软件大小:20MB", "下载链接:https://example.org/q.tar.gz"})
        EXPECT_TRUE(memo.contains(QString::fromUtf8(line))) << line;
    EXPECT_TRUE(window.DownloadButton()->isEnabled());
    // The link goes to context.shellOpen; afterwards the memo is expected to be cleared.
    window.OpenDownloadLink();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QStringLiteral("https://example.org/q.tar.gz"));
    EXPECT_TRUE(window.Memo()->toPlainText().isEmpty());
    // No browser: the user is told instead of nothing happening.
    context.shellOpen = [&](const QString&) { return false; };
    // shellOpen now reports failure, so the user gets the link through the information callback
    // instead.
    window.OpenDownloadLink();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("没有找到可以打开它的程序"))) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains(QStringLiteral("https://example.org/q.tar.gz")));
    // Restores the recording opener, so the next loop can show that no bad link reaches it.
    context.shellOpen = [&](const QString& target) {
        opened.push_back(target);
        return true;
    };

    // Links that are not web addresses are shown but never handed to the system.
    for (const char* link : {"file:///etc/passwd", "/usr/bin/xterm", "xterm -e rm -rf ~", ""}) {
        SCOPED_TRACE(link);
        // A version far above 4.1.0, so each link would be offered if it were accepted.
        server.body = QByteArray("[version]\nnew=9.0\nlinks1=") + link + "\n";
        window.CheckForUpdate();
        window.OpenDownloadLink();
        // Still the single entry from the good link: none of these links was handed to shellOpen.
        EXPECT_EQ(opened.size(), 1u);
        ASSERT_FALSE(messages.empty());
        EXPECT_TRUE(messages.back().contains(QStringLiteral("下载链接无效")));
    }

    // A failed or an invalid check after a newer version was found withdraws the offer (no
    // download of the old link) and keeps the last good update.ini as it was.
    const QString failed = QStringLiteral("连接失败!可能网络忙或没连接到网络...");
    const QString invalid = QStringLiteral("升级信息无效,请稍后再试...");
    const QByteArray good = "[version]\nnew=9.0\ndate=2026-12-01\nsize=20MB\nlinks1=https://example.org/new.tar.gz\n";
    const struct {
        QByteArray body;
        QString status;
    } badChecks[] = {{QByteArray(10 * 1024 * 1024, 'x'), failed}, // 10 MiB
                     {"this is not an update description", invalid}};
    for (const auto& bad : badChecks) {
        SCOPED_TRACE(bad.status.toStdString());
        // A good check first, so there is an offer for the bad check to withdraw.
        server.body = good;
        window.CheckForUpdate();
        ASSERT_TRUE(window.DownloadButton()->isEnabled());
        server.body = bad.body;
        window.CheckForUpdate();
        EXPECT_EQ(window.Status()->text(), bad.status);
        EXPECT_FALSE(window.DownloadButton()->isEnabled());
        EXPECT_TRUE(window.DownloadLink.isEmpty());
        // The stored file keeps good's exact bytes, so the bad answer did not replace it.
        EXPECT_EQ(qv::test::FileContents(updateFile), good.toStdString());
    }

    // Listening reserves a port, and closing it leaves an address where nothing listens, so the
    // connection fails.
    TTestServer closed;
    const QString closedAddress = closed.Address();
    closed.close();
    ::setenv("QUORVEX_UPDATE_URL", closedAddress.toUtf8().constData(), 1);
    window.CheckForUpdate();
    EXPECT_EQ(window.Status()->text(), failed);
    // With no answer, the memo holds only the failure text.
    EXPECT_EQ(window.Memo()->toPlainText(), failed);
}

TEST(UpdateCheck, AServerThatNeverAnswersTimesOut)
{
    const std::string dir = qv::test::ScratchDir("UpdateTimeout");
    ::setenv("QUORVEX_SETTINGS", (dir + "/system.ini").c_str(), 0);
    TAppContext context;
    TUpdateDialog window(context);
    TTestServer server;
    server.silent = true;
    // The silent server reads the request and never answers, so DownloadFile must give up and
    // return false, leaving no file behind.
    EXPECT_FALSE(window.DownloadFile(server.Address(), QString::fromStdString(dir + "/update.ini")));
    EXPECT_FALSE(std::filesystem::exists(dir + "/update.ini"));
}
