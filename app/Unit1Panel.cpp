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

#include "app/Unit1.h"
#include "appcore/settings/AppSettings.h"
#include "appcore/snapshot/Snapshot.h"

namespace qv::app {

namespace {

// The position bar: presses and releases are the panel's own (seeking), not steps.
class TPositionBar : public QSlider {
public:
    // The two callbacks run around the slider's own handling: pressed before the base class starts
    // a drag, released after it has finished, so the release callback reads the bar's final value.
    TPositionBar(QWidget* parent, std::function<void()> pressed, std::function<void()> released)
        : QSlider(Qt::Horizontal, parent), pressed_(std::move(pressed)), released_(std::move(released))
    {
    }

protected:
    // A left press first sets the value under the cursor, spread across [minimum, maximum] over
    // the widget's width. With range 0..313 and a width of 313, a press at x = 100 gives 100. A
    // bar of zero width moves nothing. The pressed callback and the base drag then start from that
    // value.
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
        // The base release runs first, so BarReleased seeks to the value the drag left behind.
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
    TVideoArea(QWidget* parent, std::function<bool()> showing) : QWidget(parent), showing_(std::move(showing))
    {
        // A native window of its own gives Panel2 a winId that can be passed to the player's Open.
        // Without WA_DontCreateNativeAncestors, its parents would become native windows as well.
        setAttribute(Qt::WA_NativeWindow);
        setAttribute(Qt::WA_DontCreateNativeAncestors);
        // With an opaque paint event and no system background, Qt fills nothing before paintEvent
        // runs. Only paintEvent decides what the area shows.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
        setAutoFillBackground(false);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // While the callback reports a picture, nothing is painted over what the player drew.
        if (showing_())
            return;
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
    }

private:
    std::function<bool()> showing_;
};

} // namespace

// The player_ callbacks are assigned here rather than at event time, so player_ must already exist
// when this runs. All widgets get fixed geometry inside playerPanel_.
void TForm1::BuildPlayerPanel()
{
    // The video area: a native window of its own whose id the player draws into.
    Panel2 = new TVideoArea(playerPanel_, [this] { return player_->State() != psStop; });
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setGeometry(8, 8, 313, 190);

    suiTrackBar1 = new TPositionBar(playerPanel_, [this] { BarPressed(); }, [this] { BarReleased(); });
    suiTrackBar1->setGeometry(8, 206, 313, 24);
    suiTrackBar1->setMinimum(0);
    // The maximum equals the bar's width in pixels. FFPlayer2FileOpen sets it to width() again for
    // each file, so one step matches one pixel.
    suiTrackBar1->setMaximum(313);
    suiTrackBar1->setTickPosition(QSlider::TicksBelow);
    suiTrackBar1->setTickInterval(5);

    struct TImageButton {
        QToolButton** button;
        const char* name;
        const char* hint;
        QStyle::StandardPixmap icon;
        void (TForm1::*click)();
    };
    // Each entry stores its new button through the member pointer. Image26 has no click handler;
    // its pressed signal opens the snapshot menu below.
    const TImageButton buttons[] = {
        {&Image3, "Image3", "播放", QStyle::SP_MediaPlay, &TForm1::Image3Click},
        {&Image4, "Image4", "暂停", QStyle::SP_MediaPause, &TForm1::Image4Click},
        {&Image5, "Image5", "停止", QStyle::SP_MediaStop, &TForm1::Image5Click},
        {&Image14, "Image14", "声音/静音", QStyle::SP_MediaVolume, &TForm1::Image14Click},
        {&Image24, "Image24", "捕捉快照", QStyle::SP_DialogSaveButton, &TForm1::Image24Click},
        {&Image26, "Image26", "快照设置", QStyle::SP_FileDialogDetailedView, nullptr},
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
        // Each button is 48 wide with a 5 pixel gap, so the six buttons start at x = 8, 61, 114,
        // 167, 220 and 273.
        x += 53;
    }

    // The snapshot settings menu.
    suiPopupMenu4 = new QMenu(this);
    suiPopupMenu4->addAction(QStringLiteral("打开快照目录"), this, &TForm1::N6Click);
    suiPopupMenu4->addAction(QStringLiteral("设置快照目录"), this, &TForm1::N7Click);
    suiPopupMenu4->addSeparator();
    QMenu* types = suiPopupMenu4->addMenu(QStringLiteral("快照保存类型"));
    pictureTypes_ = new QActionGroup(this);
    // The action data holds the type string that Button55Click compares with the stored type. BMP
    // is checked until the first sync.
    for (const auto& [caption, type] : {std::pair{"BMP图片", "BMP"}, std::pair{"JPG图片", "JPG"},
                                        std::pair{"GIF图片", "GIF"}, std::pair{"PNG图片", "PNG"}}) {
        QAction* item = types->addAction(QString::fromUtf8(caption));
        item->setCheckable(true);
        item->setData(QString::fromLatin1(type));
        item->setChecked(std::string(type) == "BMP");
        pictureTypes_->addAction(item);
        // The type is copied into a std::string so that each lambda owns its own value.
        const std::string value = type;
        connect(item, &QAction::triggered, this, [this, value] { ChoosePictureType(value); });
    }
    // On press, the checked type is first synced with the stored setting, then the menu pops up at
    // the cursor.
    connect(Image26, &QToolButton::pressed, this, [this] {
        Button55Click();
        suiPopupMenu4->popup(QCursor::pos());
    });

    // The player reports to the panel for every file it opens.
    player_->OnFileOpen = [this](TCustomPlayer*, int64_t duration_us, int32_t, int32_t, int32_t&, int32_t&) {
        FFPlayer2FileOpen(duration_us);
    };
    player_->OnPosition = [this](TCustomPlayer*, int64_t pts_us) { FFPlayer2Position(pts_us); };
    player_->OnState = [this](TCustomPlayer*, TPlayState state) { FFPlayer2State(state); };
}

QString TForm1::StatusText() const
{
    return suiStatusBar1->currentMessage();
}

void TForm1::SetStayOnTop(bool on)
{
    // The flag of the window that exists: the video area's native window stays as it is.
    if (QWindow* window = windowHandle())
        window->setFlag(Qt::WindowStaysOnTopHint, on);
}

// Nothing happens without a preview file or when the libraries under ExecutableFolder()/LibAV
// cannot be loaded. The player is paused unless it already is, and the main thread blocks for 50
// ms before opening. Open failures go to the log rather than to a dialog.
void TForm1::Button31Click()
{
    if (previewFile_.empty())
        return;
    if (!player_->LibraryLoaded() && !player_->LoadLibraries(ExecutableFolder() + "/LibAV"))
        return;
    if (player_->State() != psPause)
        player_->Pause();
    QThread::msleep(50);
    if (!player_->Open(previewFile_, static_cast<uint64_t>(Panel2->winId()), true))
        mmoLog->appendPlainText(QString::fromStdString(player_->LastErrorMessage()));
}

void TForm1::ClosePreview()
{
    previewTimer_->stop();
    player_->Stop(true);
    // update() only asks for a repaint. It paints black once the player's state reads psStop.
    Panel2->update();
}

// The duration is kept for the position mapping in both directions.
void TForm1::FFPlayer2FileOpen(int64_t duration_us)
{
    previewDuration_us_ = duration_us;
    suiTrackBar1->setTickInterval(5);
    suiTrackBar1->setMaximum(suiTrackBar1->width());
    suiTrackBar1->setValue(0);
}

void TForm1::FFPlayer2Position(int64_t pts_us)
{
    // While the bar is held, playback positions leave the bar alone, so a drag is not pulled back.
    if (barMouse_ != "UP")
        return;
    // The arithmetic is done in 64 bits. With width 313, duration 10,000,000 µs and pts 5,000,000
    // µs, the value is 313 × 5,000,000 / 10,000,000 = 156. An unknown or zero duration leaves the
    // bar where it is.
    if (pts_us >= 0 && previewDuration_us_ > 0)
        suiTrackBar1->setValue(static_cast<int>(suiTrackBar1->maximum() * pts_us / previewDuration_us_));
}

void TForm1::FFPlayer2State(TPlayState state)
{
    switch (state) {
    case psPause:
    case psStep: SetStayOnTop(false); break;
    case psStop:
        SetStayOnTop(false);
        Panel2->update();
        break;
    // At the end, playback seeks back to position 0 and pauses there, rather than going to psStop
    // and a black area.
    case psEnd:
        // The file stands at its start again.
        player_->Seek(SEEK_ANY, false, 0);
        player_->Pause();
        break;
    default: break;
    }
}

void TForm1::Image3Click()
{
    player_->Resume();
    // Focus goes back to the file list after each player button.
    AdvListView1->setFocus();
}

void TForm1::Image4Click()
{
    player_->Pause();
    AdvListView1->setFocus();
}

void TForm1::Image5Click()
{
    QTreeWidgetItem* item = AdvListView1->currentItem();
    // A stop needs a selected current row. It then reopens previewFile_ into the video area.
    if (item == nullptr || !item->isSelected())
        return;
    player_->Stop(true);
    if (!player_->Open(previewFile_, static_cast<uint64_t>(Panel2->winId()), true))
        mmoLog->appendPlainText(QString::fromStdString(player_->LastErrorMessage()));
}

void TForm1::Image14Click()
{
    player_->Mute = !player_->Mute;
    Image14->setIcon(ButtonIcon(style(), player_->Mute ? QStyle::SP_MediaVolumeMuted : QStyle::SP_MediaVolume));
}

// Marking the bar "Down" blocks FFPlayer2Position until release.
void TForm1::BarPressed()
{
    barMouse_ = "Down";
    player_->TogglePause();
}

void TForm1::BarReleased()
{
    barMouse_ = "UP";
    player_->Pause();
    // Without a known length there is no place to go to.
    if (previewDuration_us_ > 0 && suiTrackBar1->maximum() > 0)
        player_->Seek(0, false, previewDuration_us_ * suiTrackBar1->value() / suiTrackBar1->maximum());
    player_->Resume();
}

void TForm1::Button55Click()
{
    const std::string type = SnapshotType();
    for (QAction* item : pictureTypes_->actions())
        item->setChecked(item->data().toString().toStdString() == type);
}

void TForm1::ChoosePictureType(const std::string& type)
{
    WriteSnapshotType(type);
    Button55Click();
}

void TForm1::N6Click()
{
    context_.shellOpen(QString::fromStdString(SnapshotFolder()));
}

void TForm1::N7Click()
{
    // The folder chooser starts at the stored "SnapShot"/"Dir". An empty answer, as from a cancel,
    // keeps the current folder.
    const std::string folder =
        context_.chooseFolder(this, QStringLiteral("选择快照文件存放目录"), ReadSetting("SnapShot", "Dir", ""));
    if (!folder.empty())
        WriteSnapshotFolder(folder);
}

void TForm1::Image24Click()
{
    // A copy of the picture on screen, taken under the player's lock.
    TBitmap picture;
    {
        // The frame is copied while it is locked, so the player cannot change it during the copy.
        // Stride × height bytes are copied. An empty frame still sets the size, and a width of 0
        // ends the capture after the menu sync.
        TBitmap& frame = player_->CurrentFrame();
        frame.Lock();
        picture.SetSize(frame.Width(), frame.Height());
        if (!frame.Empty())
            std::copy_n(frame.Bits(), static_cast<size_t>(frame.Stride()) * frame.Height(), picture.Bits());
        frame.Unlock();
    }
    const std::string folder = SnapshotFolder();
    const std::string type = SnapshotType();
    Button55Click();
    if (picture.Width() <= 0)
        return;
    const std::string name = NextSnapshotName(folder, previewFile_, type);
    bool saved = false;
    std::string error;
    // GIF goes through WriteGif. Every other type is wrapped as BGR888 rows of picture's stride,
    // and any type other than JPG or PNG is saved as BMP.
    if (type == "GIF") {
        saved = WriteGif(picture, name, error);
    } else {
        // This QImage uses picture's buffer without copying it. That is valid because picture
        // outlives image inside this block.
        const QImage image(picture.Bits(), picture.Width(), picture.Height(), picture.Stride(), QImage::Format_BGR888);
        saved = image.save(QString::fromStdString(name), type == "JPG" ? "JPG" : type == "PNG" ? "PNG" : "BMP");
        if (!saved)
            error = "the file cannot be written";
    }
    if (!saved) {
        suiStatusBar1->showMessage(QStringLiteral("快照保存失败：%1（%2）")
                                       .arg(QString::fromStdString(name), QString::fromStdString(error)));
        return;
    }
    const std::string sound = ExecutableFolder() + "/sounds/cam.wav";
    // The camera sound plays only when the context provides playSound. The success message is
    // shown either way.
    if (context_.playSound)
        context_.playSound(sound);
    suiStatusBar1->showMessage(
        QStringLiteral("已经为您捕获视频快照，您可以点击“快照设置”按钮打开快照目录查看图片。"));
}

} // namespace qv::app
