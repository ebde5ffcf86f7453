// The main window: the player panel (preview of the selected row) and snapshots.
#include <QActionGroup>
#include <QEvent>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWindow>

#include "app/MainWindow.h"
#include "appcore/settings/AppSettings.h"
#include "appcore/snapshot/Snapshot.h"

namespace qv::app {

namespace {

// The position bar: presses and releases are the panel's own (seeking), not steps.
class TPositionBar : public QSlider {
public:
    TPositionBar(QWidget* parent, std::function<void()> pressed, std::function<void()> released)
        : QSlider(Qt::Horizontal, parent), pressed_(std::move(pressed)), released_(std::move(released))
    {
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // The bar jumps to where it is pressed.
        if (event->button() == Qt::LeftButton && width() > 0)
            setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), event->position().toPoint().x(), width()));
        pressed_();
        QSlider::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        QSlider::mouseReleaseEvent(event);
        released_();
    }

private:
    std::function<void()> pressed_, released_;
};

QIcon ButtonIcon(QStyle* style, QStyle::StandardPixmap standard) { return style->standardIcon(standard); }

// The video area: black while no picture is shown; while the player shows a file, Qt
// leaves the window to the player's drawing (a repaint would wipe a paused picture).
class TVideoArea : public QWidget {
public:
    TVideoArea(QWidget* parent, std::function<bool()> showing, std::function<void()> redraw)
        : QWidget(parent), showing_(std::move(showing)), redraw_(std::move(redraw))
    {
        setAttribute(Qt::WA_NativeWindow);
        setAttribute(Qt::WA_DontCreateNativeAncestors);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
        setAutoFillBackground(false);
        // Uncovered parts of a native window reach Qt as exposures of its window, which
        // Qt answers from its own buffer without a paint event: the player is asked to
        // draw again once Qt is done with it.
        if (QWindow* window = (winId(), windowHandle()))
            window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && watched == windowHandle() && showing_())
            QTimer::singleShot(0, this, [this] {
                if (showing_())
                    redraw_();
            });
        return QWidget::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent*) override
    {
        // The player draws the picture; uncovered (a dialog closed over it), it draws it
        // again instead of leaving what the dialog left.
        if (showing_()) {
            redraw_();
            return;
        }
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
    }

private:
    std::function<bool()> showing_;
    std::function<void()> redraw_;
};

} // namespace

void TMainWindow::BuildPlayerPanel()
{
    // The video area: a native window of its own whose id the player draws into.
    playerHost_ = new TVideoArea(
        playerPanel_, [this] { return player_->State() != psStop; }, [this] { player_->Redraw(); });
    playerHost_->setObjectName(QStringLiteral("playerHost"));
    playerHost_->setGeometry(8, 8, 313, 190);

    positionBar_ = new TPositionBar(playerPanel_, [this] { BarPressed(); }, [this] { BarReleased(); });
    positionBar_->setGeometry(8, 206, 313, 24);
    positionBar_->setMinimum(0);
    positionBar_->setMaximum(313);
    positionBar_->setTickPosition(QSlider::TicksBelow);
    positionBar_->setTickInterval(5);

    struct TImageButton {
        QToolButton** button;
        const char* name;
        const char* hint;
        QStyle::StandardPixmap icon;
        void (TMainWindow::*click)();
    };
    const TImageButton buttons[] = {
        {&playButton_, "playButton", "播放", QStyle::SP_MediaPlay, &TMainWindow::PlayPreview},
        {&pauseButton_, "pauseButton", "暂停", QStyle::SP_MediaPause, &TMainWindow::PausePreview},
        {&stopButton_, "stopButton", "停止", QStyle::SP_MediaStop, &TMainWindow::RewindPreview},
        {&soundButton_, "soundButton", "声音/静音", QStyle::SP_MediaVolume, &TMainWindow::ToggleSound},
        {&snapshotButton_, "snapshotButton", "捕捉快照", QStyle::SP_DialogSaveButton, &TMainWindow::TakeSnapshot},
        {&snapshotMenuButton_, "snapshotMenuButton", "快照设置", QStyle::SP_FileDialogDetailedView, nullptr},
    };
    int x = 8;
    for (const TImageButton& entry : buttons) {
        auto* button = new QToolButton(playerPanel_);
        button->setObjectName(QString::fromLatin1(entry.name));
        button->setIcon(ButtonIcon(style(), entry.icon));
        button->setIconSize(QSize(28, 28));
        button->setAutoRaise(true);
        button->setToolTip(QString::fromUtf8(entry.hint));
        button->setGeometry(x, 238, 48, 44);
        SetToolHint(button, entry.hint);
        if (entry.click)
            connect(button, &QToolButton::clicked, this, entry.click);
        *entry.button = button;
        x += 53;
    }

    // The snapshot settings menu.
    snapshotMenu_ = new QMenu(this);
    snapshotMenu_->addAction(QStringLiteral("打开快照目录"), this, &TMainWindow::OpenSnapshotFolder);
    snapshotMenu_->addAction(QStringLiteral("设置快照目录"), this, &TMainWindow::ChooseSnapshotFolder);
    snapshotMenu_->addSeparator();
    QMenu* types = snapshotMenu_->addMenu(QStringLiteral("快照保存类型"));
    pictureTypes_ = new QActionGroup(this);
    for (const TPictureTypeInfo& info : PictureTypes()) {
        QAction* item = types->addAction(QString::fromUtf8(info.caption));
        item->setCheckable(true);
        item->setData(static_cast<int>(info.type));
        item->setChecked(info.type == TPictureType::ptBmp);
        pictureTypes_->addAction(item);
        const TPictureType type = info.type;
        connect(item, &QAction::triggered, this, [this, type] { ChoosePictureType(type); });
    }
    connect(snapshotMenuButton_, &QToolButton::pressed, this, [this] {
        ShowPictureType();
        snapshotMenu_->popup(QCursor::pos());
    });

    // The player reports to the panel for every file it opens.
    player_->OnFileOpen = [this](TCustomPlayer*, int64_t duration_us, int32_t, int32_t, int32_t&, int32_t&) {
        PreviewOpened(duration_us);
    };
    player_->OnPosition = [this](TCustomPlayer*, int64_t pts_us) { PreviewPosition(pts_us); };
    player_->OnState = [this](TCustomPlayer*, TPlayState state) { PreviewStateChanged(state); };
}

QString TMainWindow::StatusText() const
{
    return statusBar_->currentMessage();
}

void TMainWindow::SetStayOnTop(bool on)
{
    // The flag of the window that exists: the video area's native window stays as it is.
    if (QWindow* window = windowHandle())
        window->setFlag(Qt::WindowStaysOnTopHint, on);
}

void TMainWindow::OpenPreview()
{
    if (previewFile_.empty())
        return;
    if (!player_->LibraryLoaded() && !player_->LoadLibraries(ExecutableFolder() + "/LibAV"))
        return;
    if (player_->State() != psPause)
        player_->Pause();
    QThread::msleep(50);
    if (!player_->Open(previewFile_, static_cast<uint64_t>(playerHost_->winId()), true))
        log_->appendPlainText(QString::fromStdString(player_->LastErrorMessage()));
}

void TMainWindow::ClosePreview()
{
    previewTimer_->stop();
    player_->Stop(true);
    playerHost_->update();
}

void TMainWindow::PreviewOpened(int64_t duration_us)
{
    previewDuration_us_ = duration_us;
    positionBar_->setTickInterval(5);
    positionBar_->setMaximum(positionBar_->width());
    positionBar_->setValue(0);
}

void TMainWindow::PreviewPosition(int64_t pts_us)
{
    if (barHeld_)
        return;
    if (pts_us >= 0 && previewDuration_us_ > 0)
        positionBar_->setValue(static_cast<int>(positionBar_->maximum() * pts_us / previewDuration_us_));
}

void TMainWindow::PreviewStateChanged(TPlayState state)
{
    switch (state) {
    case psPause:
    case psStep: SetStayOnTop(false); break;
    case psStop:
        SetStayOnTop(false);
        playerHost_->update();
        break;
    case psEnd:
        // The file stands at its start again.
        player_->Seek(SEEK_ANY, false, 0);
        player_->Pause();
        break;
    default: break;
    }
}

void TMainWindow::PlayPreview()
{
    player_->Resume();
    fileList_->setFocus();
}

void TMainWindow::PausePreview()
{
    player_->Pause();
    fileList_->setFocus();
}

void TMainWindow::RewindPreview()
{
    QTreeWidgetItem* item = fileList_->currentItem();
    if (item == nullptr || !item->isSelected())
        return;
    player_->Stop(true);
    if (!player_->Open(previewFile_, static_cast<uint64_t>(playerHost_->winId()), true))
        log_->appendPlainText(QString::fromStdString(player_->LastErrorMessage()));
}

void TMainWindow::ToggleSound()
{
    player_->Mute = !player_->Mute;
    soundButton_->setIcon(ButtonIcon(style(), player_->Mute ? QStyle::SP_MediaVolumeMuted : QStyle::SP_MediaVolume));
}

void TMainWindow::BarPressed()
{
    barHeld_ = true;
    // Held still while the bar is dragged; played on after the seek only if it played.
    playAfterSeek_ = player_->Playing() && !player_->Paused();
    player_->Pause();
}

void TMainWindow::BarReleased()
{
    barHeld_ = false;
    player_->Pause();
    // Without a known length there is no place to go to.
    if (previewDuration_us_ > 0 && positionBar_->maximum() > 0)
        player_->Seek(0, false, previewDuration_us_ * positionBar_->value() / positionBar_->maximum());
    // A paused file shows the picture it was taken to and stays paused.
    if (playAfterSeek_)
        player_->Resume();
}

void TMainWindow::ShowPictureType()
{
    const TPictureType type = SnapshotType();
    for (QAction* item : pictureTypes_->actions())
        item->setChecked(item->data().toInt() == static_cast<int>(type));
}

void TMainWindow::ChoosePictureType(TPictureType type)
{
    WriteSnapshotType(type);
    ShowPictureType();
}

void TMainWindow::OpenSnapshotFolder()
{
    context_.Open(this, QString::fromStdString(SnapshotFolder()));
}

void TMainWindow::ChooseSnapshotFolder()
{
    const std::string folder =
        context_.chooseFolder(this, QStringLiteral("选择快照文件存放目录"), ReadSetting("SnapShot", "Dir", ""));
    if (!folder.empty())
        WriteSnapshotFolder(folder);
}

void TMainWindow::TakeSnapshot()
{
    // A copy of the picture on screen, taken under the player's lock.
    TBitmap picture;
    {
        TBitmap& frame = player_->CurrentFrame();
        frame.Lock();
        picture.SetSize(frame.Width(), frame.Height());
        if (!frame.Empty())
            std::copy_n(frame.Bits(), static_cast<size_t>(frame.Stride()) * frame.Height(), picture.Bits());
        frame.Unlock();
    }
    const std::string folder = SnapshotFolder();
    const TPictureType type = SnapshotType();
    ShowPictureType();
    if (picture.Width() <= 0)
        return;
    const std::string name = NextSnapshotName(folder, previewFile_, type);
    bool saved = false;
    std::string error;
    if (type == TPictureType::ptGif) {
        saved = WriteGif(picture, name, error);
    } else {
        const QImage image(picture.Bits(), picture.Width(), picture.Height(), picture.Stride(), QImage::Format_BGR888);
        saved = image.save(QString::fromStdString(name), PictureTypeInfo(type).name);
        if (!saved)
            error = "the file cannot be written";
    }
    if (!saved) {
        statusBar_->showMessage(QStringLiteral("快照保存失败：%1（%2）")
                                       .arg(QString::fromStdString(name), QString::fromStdString(error)));
        return;
    }
    const std::string sound = ExecutableFolder() + "/sounds/cam.wav";
    if (context_.playSound)
        context_.playSound(sound);
    statusBar_->showMessage(
        QStringLiteral("已经为您捕获视频快照，您可以点击“快照设置”按钮打开快照目录查看图片。"));
}

} // namespace qv::app
