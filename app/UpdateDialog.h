// The update window ("网上升级"): fetches the update description over HTTP(S), compares
// its version with ours and offers the download link to the system's browser.
//
// The description's address is UPDATE_URL below unless QUORVEX_UPDATE_URL or the
// setting "Update"/"URL" names another (tests serve it from 127.0.0.1). The download is
// bounded (10 s, 64 KiB), runs while the window keeps painting but takes no input, and
// lands in a temporary file that replaces update.ini only when complete.
//
// Threads: the main thread only.
#pragma once

#include <string>

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace qv::app {

struct TAppContext;

extern const char* const UPDATE_URL;
constexpr int UPDATE_TIMEOUT_MS = 10000;
constexpr qint64 UPDATE_MAX_BYTES = 64 * 1024;

class TUpdateDialog : public QDialog {
    Q_OBJECT
public:
    explicit TUpdateDialog(TAppContext& context, QWidget* parent = nullptr);

    QString LatestVersion; // the last description's version, offered only when newer
    QString DownloadLink;

    void CheckForUpdate();   // "检测升级"
    void OpenDownloadLink(); // "开始下载"
    // Fetches address into target; false on any failure.
    bool DownloadFile(const QString& address, const QString& target);
    // Where update.ini is kept.
    static std::string UpdateFileName();
    static QString UpdateAddress();

    QPlainTextEdit* Memo() const { return memo_; }
    QLabel* Status() const { return status_; }
    QProgressBar* ProgressBar() const { return progressBar_; }
    QPushButton* DownloadButton() const { return downloadButton_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void SetMemo(const QString& text);

    TAppContext& context_;
    QPlainTextEdit* memo_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* checkButton_ = nullptr;
    QPushButton* backButton_ = nullptr;
    QPushButton* downloadButton_ = nullptr;
};

} // namespace qv::app
