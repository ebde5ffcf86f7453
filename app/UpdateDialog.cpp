/*
 * Builds the fixed-size update window and runs an update check on the main thread. CheckForUpdate
 * downloads the description into update.ini.new through DownloadFile, reads it with
 * ReadUpdateDescription, and renames it over update.ini only when it is valid. The download button
 * is enabled, and DownloadLink set, only when the version is newer. OpenDownloadLink later passes
 * that link to the system only if it is an http or https address with a host. showEvent resets the
 * visible state each time the window opens.
 */
#include "app/UpdateDialog.h"

#include <cstdio>
#include <cstdlib>

#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QUrl>

#include "app/AppContext.h"
#include "app/Skins.h"
#include "appcore/settings/AppSettings.h"
#include "appcore/update/UpdateDescription.h"

namespace qv::app {

// Used only when neither QUORVEX_UPDATE_URL nor the "Update"/"URL" setting is non-empty.
const char* const UPDATE_URL = "https://www.quorvex.org/update/update.ini";

TUpdateDialog::TUpdateDialog(TAppContext& context, QWidget* parent) : QDialog(parent), context_(context)
{
    setWindowTitle(QStringLiteral("网上升级"));
    setFixedSize(604, 412);
    setModal(true);

    // The side picture.
    auto* picture = new QLabel(this);
    picture->setGeometry(14, 14, 120, 300);
    QPixmap art(120, 300);
    art.fill(QColor(30, 111, 217));
    {
        QPainter painter(&art);
        painter.setPen(Qt::white);
        QFont font = painter.font();
        font.setPixelSize(22);
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(art.rect(), Qt::AlignCenter, QStringLiteral("Quorvex\n升级"));
    }
    picture->setPixmap(art);

    // Each caption sits at x = 150 with width 440 at the given y. The returned label lets status_
    // keep the last one for later messages.
    auto label = [this](const char* text, int y, bool bold = false) {
        auto* caption = new QLabel(QString::fromUtf8(text), this);
        caption->setGeometry(150, y, 440, 22);
        if (bold) {
            QFont font = caption->font();
            font.setBold(true);
            caption->setFont(font);
        }
        return caption;
    };
    label("软件更新步骤:", 14, true);
    label("1.请确认您已经连接到网上,如果您设置了防火墙,必须允许程序通过.", 40);
    label("2.检测软件是否有新版本,如果有点击下载按钮.", 62);
    label("3.软件更新可能需要30秒--几分钟,这期间请您耐心等待...", 84);
    memo_ = new QPlainTextEdit(this);
    memo_->setReadOnly(true);
    memo_->setGeometry(150, 112, 440, 170);
    progressBar_ = new QProgressBar(this);
    progressBar_->setGeometry(150, 290, 440, 22);
    progressBar_->setRange(0, 100);
    progressBar_->setTextVisible(true);
    status_ = label("状态信息:", 320);

    checkButton_ = new QPushButton(QStringLiteral("检测升级"), this);
    checkButton_->setGeometry(150, 364, 120, 32);
    downloadButton_ = new QPushButton(QStringLiteral("开始下载"), this);
    downloadButton_->setGeometry(300, 364, 120, 32);
    backButton_ = new QPushButton(QStringLiteral("返回"), this);
    backButton_->setGeometry(470, 364, 120, 32);
    connect(checkButton_, &QPushButton::clicked, this, &TUpdateDialog::CheckForUpdate);
    connect(downloadButton_, &QPushButton::clicked, this, &TUpdateDialog::OpenDownloadLink);
    connect(backButton_, &QPushButton::clicked, this, &QDialog::reject);
}

void TUpdateDialog::showEvent(QShowEvent* event)
{
    // Each showing starts blank: the memo is empty, the progress is 0 and the download button is
    // disabled. An offer from an earlier showing is therefore not visible as enabled.
    ApplySavedSkin(this);
    memo_->clear();
    status_->setText(QStringLiteral("状态信息:"));
    downloadButton_->setEnabled(false);
    progressBar_->setValue(0);
    QDialog::showEvent(event);
}

void TUpdateDialog::SetMemo(const QString& text)
{
    memo_->clear();
    memo_->appendPlainText(text);
}

std::string TUpdateDialog::UpdateFileName()
{
    // Beside the settings: the executable's folder, or the settings folder when that
    // cannot be written.
    const std::string settings = SettingsFileName();
    // The result is the folder of the settings file plus "/update.ini". For example,
    // "/a/b/settings.ini" gives "/a/b/update.ini", and a name with no slash gives "./update.ini".
    const size_t slash = settings.find_last_of('/');
    return (slash == std::string::npos ? std::string(".") : settings.substr(0, slash)) + "/update.ini";
}

QString TUpdateDialog::UpdateAddress()
{
    // The order is the environment variable if set and non-empty, then a non-empty setting, then
    // UPDATE_URL.
    if (const char* address = std::getenv("QUORVEX_UPDATE_URL"); address && *address)
        return QString::fromUtf8(address);
    const std::string setting = ReadSetting("Update", "URL", "");
    return QString::fromStdString(setting.empty() ? UPDATE_URL : setting);
}

bool TUpdateDialog::DownloadFile(const QString& address, const QString& target)
{
    const QUrl url(address);
    // Any scheme other than http or https is refused before any network request is made.
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https"))
        return false;
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setTransferTimeout(UPDATE_TIMEOUT_MS);
    // The transfer times out after UPDATE_TIMEOUT_MS. Redirects are followed unless they go from
    // https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = network.get(request);
    QByteArray data;
    bool tooLarge = false;
    QEventLoop wait;
    // Data is accumulated as it arrives. Beyond UPDATE_MAX_BYTES (65,536) the reply is aborted,
    // and finished then ends the wait.
    connect(reply, &QNetworkReply::readyRead, &wait, [&] {
        data += reply->readAll();
        if (data.size() > UPDATE_MAX_BYTES) {
            tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, &wait, &QEventLoop::quit);
    // The window keeps painting while it waits, but takes no input meanwhile.
    wait.exec(QEventLoop::ExcludeUserInputEvents);
    // Bytes that arrived after the last readyRead are read here, so the size limit is checked once
    // more on the whole body.
    data += reply->readAll();
    const bool ok = !tooLarge && reply->error() == QNetworkReply::NoError && data.size() <= UPDATE_MAX_BYTES;
    reply->deleteLater();
    if (!ok)
        return false;
    // An open, write or commit failure returns false and leaves the target unchanged.
    QSaveFile file(target); // written beside, renamed into place when complete
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
}

void TUpdateDialog::CheckForUpdate()
{
    progressBar_->setValue(0);
    status_->setText(QStringLiteral("正在连接软件网站...."));
    SetMemo(QStringLiteral("正在连接软件网站,请您耐心等待...."));
    // The progress bar marks 20 on connecting, 50 once downloaded and 100 when a check ends with
    // an answer.
    progressBar_->setValue(20);
    // Check and back stay disabled during the blocking download, so a second check cannot start
    // inside the first.
    checkButton_->setEnabled(false);
    backButton_->setEnabled(false);
    // What an earlier check offered stands only until this one ends: a failed or invalid
    // check offers nothing to download.
    downloadButton_->setEnabled(false);
    DownloadLink.clear();
    // The answer goes to a file of its own first and replaces the last good update.ini
    // only when it is a valid description.
    const std::string target = UpdateFileName();
    const std::string pending = target + ".new";
    const bool downloaded = DownloadFile(UpdateAddress(), QString::fromStdString(pending));
    checkButton_->setEnabled(true);
    backButton_->setEnabled(true);
    if (!downloaded) {
        // Whatever partial file the failed download left is removed.
        std::remove(pending.c_str());
        const QString failed = QStringLiteral("连接失败!可能网络忙或没连接到网络...");
        status_->setText(failed);
        SetMemo(failed);
        return;
    }
    progressBar_->setValue(50);
    status_->setText(QStringLiteral("正在检测新版本的程序...."));
    const TUpdateDescription description = ReadUpdateDescription(pending);
    // An invalid description, or a failed rename, removes the pending file and keeps the previous
    // update.ini. After a failed rename, a valid description is still shown from memory.
    if (!description.Valid || std::rename(pending.c_str(), target.c_str()) != 0)
        std::remove(pending.c_str());
    const QString latest = QString::fromStdString(description.Version);
    const QString date = QString::fromStdString(description.Date);
    const QString link = QString::fromStdString(description.Link);
    const QString size = QString::fromStdString(description.Size);
    if (!description.Valid) {
        // Not an update description: no version to offer.
        const QString invalid = QStringLiteral("升级信息无效,请稍后再试...");
        status_->setText(invalid);
        SetMemo(invalid);
        return;
    }
    // LatestVersion is recorded for every valid description, including one that is not newer.
    LatestVersion = latest;
    // Only a newer version is offered; an equal or older one is "no new version".
    if (!OffersNewerVersion(description)) {
        const QString same = QStringLiteral("没有检测到新版本,现在使用的为最新版本!");
        status_->setText(same);
        SetMemo(same);
        progressBar_->setValue(100);
        return;
    }
    memo_->clear();
    status_->setText(QStringLiteral("发现新版本程序,您可以升级下载新版本。"));
    for (const QString& line :
         {QStringLiteral("发现新版本程序...."), QStringLiteral("软件名称:Quorvex"), QStringLiteral("最新版本:") + latest,
          QStringLiteral("更新日期:") + date, QStringLiteral("软件大小:") + size, QStringLiteral("下载链接:") + link,
          QString()})
        memo_->appendPlainText(line);
    // Only this branch enables downloading and stores a link, so OpenDownloadLink acts on links
    // from a newer version only.
    downloadButton_->setEnabled(true);
    DownloadLink = link;
    progressBar_->setValue(100);
    memo_->appendPlainText(
        QStringLiteral("检测完成,您可以点击<开始下载>按钮打开下载最新升级版本。推荐您使用（网际快车）软件下载。"));
}

void TUpdateDialog::OpenDownloadLink()
{
    memo_->clear();
    // The memo is repainted at once rather than at the next event loop pass.
    memo_->repaint();
    // Only a web address goes to the system: never a path, a file: URL or a command.
    const QUrl url(DownloadLink, QUrl::StrictMode);
    if (DownloadLink.trimmed() != DownloadLink || !url.isValid() ||
        (url.scheme() != "http" && url.scheme() != "https") || url.host().isEmpty()) {
        context_.information(this, QStringLiteral("下载链接无效,只能打开 http 或 https 网址:") + DownloadLink,
                             QStringLiteral("提示"));
        return;
    }
    context_.Open(this, url.toString());
}

} // namespace qv::app
