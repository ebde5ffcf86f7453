/*
 * Builds and drives the main window. It has a tool row, a player panel, the file list with its
 * side buttons, and a settings group, all placed at fixed coordinates for the smallest window
 * size. LayOut and FitListColumns hand any extra width and height to the list and shift the
 * widgets to its right and below it. One event filter serves both the list's viewport (resizing,
 * drag and drop) and the tool buttons (status-bar hints). The window owns the converter, the
 * player and its dialogs. On destruction it detaches their callbacks and the sleep watch before
 * those members go.
 */
#include "app/MainWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QStatusBar>
#include <QStyle>
#include <QApplication>
#include <QStyledItemDelegate>
#include <QStyleOptionProgressBar>
#include <QToolButton>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include "app/UpdateDialog.h"
#include "app/TargetChooser.h"
#include "app/OptionsDialog.h"
#include "app/MediaInfoDialog.h"

namespace qv::app {

namespace {

// The progress cell: the style's own progress bar with its percentage, as readable as any
// other progress bar of the desktop.
class TProgressDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Rows without a UserRole value are painted as ordinary text. Otherwise the value is clamped
    // to 0–100 (130 shows as 100%) and drawn as a style progress bar inset by 1 px at the sides
    // and 2 px at the top and bottom.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QVariant value = index.data(Qt::UserRole);
        if (!value.isValid()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const int percent = std::clamp(value.toInt(), 0, 100);
        QStyleOptionProgressBar bar;
        bar.initFrom(option.widget);
        bar.rect = option.rect.adjusted(1, 2, -1, -2);
        bar.minimum = 0;
        bar.maximum = 100;
        bar.progress = percent;
        bar.text = QStringLiteral("%1%").arg(percent);
        bar.textVisible = true;
        bar.textAlignment = Qt::AlignCenter;
        bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
        // The row's selection colour is not the bar's: the bar keeps its own palette.
        bar.palette = option.widget != nullptr ? option.widget->palette() : QApplication::palette();
        QStyle* style = option.widget != nullptr ? option.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);
    }
};

// The source cell: the whole path when it fits; else the file's own name after "…/",
// shortened in its middle when even that does not fit.
class TSourceNameDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // Only the displayed text changes; the model keeps the full path. For example, in a 200 px
    // cell the text has 192 px after the two 4 px margins. A path wider than that becomes "…/"
    // plus the file name. If that is still too wide, the bare name is shortened in its middle. A
    // cell with no room is left as it is.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const int room = option->rect.width() - 2 * kCellMargin;
        const QFontMetrics metrics(option->font);
        if (room <= 0 || metrics.horizontalAdvance(option->text) <= room)
            return;
        const QString name = option->text.section(QLatin1Char('/'), -1);
        const QString shortened = QStringLiteral("…/") + name;
        option->text = metrics.horizontalAdvance(shortened) <= room ? shortened
                                                                    : metrics.elidedText(name, Qt::ElideMiddle, room);
    }

private:
    static constexpr int kCellMargin = 4;
};

// How long a selection stays before its file opens in the panel.
constexpr int kPreviewSettle_ms = 120;

// Creates a push button on owner at an absolute position, 68×28 unless told otherwise.
QPushButton* Button(QWidget* owner, const char* caption, int x, int y, int width = 68, int height = 28)
{
    auto* button = new QPushButton(QString::fromUtf8(caption), owner);
    button->setGeometry(x, y, width, height);
    return button;
}

} // namespace

// The dialogs are created after the window's widgets, and the options dialog is created before the
// chooser, which receives a reference to it. The sleep watch is registered last, once everything
// SystemSleeping might touch exists.
TMainWindow::TMainWindow(TAppContext& context, QWidget* parent)
    : QMainWindow(parent),
      context_(context),
      converter_(std::make_unique<TConverter>()),
      player_(std::make_unique<TFFPlayer>())
{
    setWindowTitle(QStringLiteral("Quorvex"));
    // Laid out at the smallest size; the list takes what the window grows by.
    setMinimumSize(kSmallest);
    auto* client = new QWidget(this);
    setCentralWidget(client);

    BuildToolBar();
    auto* line = new QFrame(client);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(0, 88, 851, 4);
    topLine_ = line;

    // The player panel: the video area, the position bar and the image buttons.
    playerPanel_ = new QFrame(client);
    playerPanel_->setObjectName(QStringLiteral("playerPanel"));
    playerPanel_->setGeometry(8, 98, 329, 289);
    static_cast<QFrame*>(playerPanel_)->setFrameShape(QFrame::StyledPanel);
    BuildPlayerPanel();

    BuildListGroup();
    BuildSettingsGroup();
    previewTimer_ = new QTimer(this);
    previewTimer_->setSingleShot(true);
    previewTimer_->setInterval(kPreviewSettle_ms);
    // Exceptions thrown while opening the preview go to the hidden log instead of escaping the
    // timer's event handler.
    connect(previewTimer_, &QTimer::timeout, this, [this] {
        try {
            OpenPreview();
        } catch (const std::exception& e) {
            log_->appendPlainText(QString::fromStdString(e.what()));
        }
    });

    statusBar_ = new QStatusBar(this);
    setStatusBar(statusBar_);
    timeLeftLabel_ = new QLabel(statusBar_);
    statusBar_->addPermanentWidget(timeLeftLabel_);

    // The log lives on a hidden panel and is never shown.
    auto* hidden = new QWidget(client);
    hidden->hide();
    log_ = new QPlainTextEdit(hidden);
    log_->setReadOnly(true);

    // The windows in their order: update, chooser, options, information.
    updateDialog_ = std::make_unique<TUpdateDialog>(context_, this);
    optionsDialog_ = std::make_unique<TOptionsDialog>(context_, this);
    chooser_ = std::make_unique<TTargetChooser>(context_, *optionsDialog_, this);
    infoDialog_ = std::make_unique<TMediaInfoDialog>(context_, this);
    // LayOut is called directly because the initial resize may not trigger a resize event before
    // the window is shown.
    resize(kFirstSize);
    LayOut();
    SetUpAtStart();
    if (context_.watchSleep)
        context_.watchSleep([this](bool sleeping) { SystemSleeping(sleeping); });
}

TMainWindow::~TMainWindow()
{
    // Ending the watch first keeps logind's signal from calling back into a window being
    // destroyed. The converter's callbacks are cleared for the same reason, since the unique_ptr
    // members outlive this body.
    if (context_.watchSleep)
        context_.watchSleep(nullptr);
    converter_->OnProgress = nullptr;
    converter_->OnTerminate = nullptr;
    player_->Stop(true);
    ReleaseSleep();
    if (!listClosed_)
        SaveListNow();
}

void TMainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    LayOut();
}

void TMainWindow::LayOut()
{
    // What the window has beyond its smallest size goes to the list: wider and taller, its
    // buttons at its right, the settings below it.
    const int wider = std::max(width() - kSmallest.width(), 0);
    const int taller = std::max(height() - kSmallest.height(), 0);
    topLine_->setGeometry(0, 88, kSmallest.width() + wider, 4);
    listGroup_->setGeometry(345, 98, 481 + wider, 289 + taller);
    fileList_->setGeometry(8, 22, 386 + wider, 258 + taller);
    // Both the active and the inert button of each pair are moved, so whichever one is showing
    // stays in place.
    for (TListButton button : {lbRemove, lbUp, lbDown, lbClear}) {
        for (QPushButton* each : {activeButtons_[button], inertButtons_[button]})
            each->move(402 + wider, each->y());
    }
    infoButton_->move(402 + wider, infoButton_->y());
    settingsGroup_->setGeometry(8, 395 + taller, 835 + wider, 178);
}

// Worked example with the other six preferred widths summing to 336 (number column 34). With 600
// px available, the source column gets 264 and the others keep their widths. With 300 px, the
// source column is guaranteed 130, and the others share 170 in proportion: 48 becomes 24, while 34
// would become 17 but is raised to the header's least of 24. They then use 175 px, and the source
// column takes the remaining 125.
void TMainWindow::FitListColumns()
{
    // The source's column takes what the others leave, but never less than room for a
    // readable name: at the smallest sizes the others give up width in proportion
    // (their texts then shortened), down to the header's least.
    constexpr int kReadableSource_px = 130;
    const int available = fileList_->viewport()->width();
    int others = 0;
    for (int column = 0; column < lcCount; ++column)
        others += column == lcSource ? 0 : columnWidths_[static_cast<size_t>(column)];
    const int source = std::max(available - others, std::min(kReadableSource_px, available / 2));
    const int leftForOthers = std::max(available - source, 0);
    const int least = fileList_->header()->minimumSectionSize();
    for (int column = 0; column < lcCount; ++column) {
        if (column == lcSource)
            continue;
        const int preferred = columnWidths_[static_cast<size_t>(column)];
        fileList_->setColumnWidth(column,
                                  leftForOthers >= others ? preferred : std::max(least, preferred * leftForOthers / others));
    }
    int used = 0;
    for (int column = 0; column < lcCount; ++column)
        used += column == lcSource ? 0 : fileList_->columnWidth(column);
    fileList_->setColumnWidth(lcSource, std::max(available - used, least));
}

// The hint is stored as a dynamic property, which eventFilter reads back on Enter and Leave.
void TMainWindow::SetToolHint(QToolButton* button, const char* hint)
{
    button->setProperty("hintText", QString::fromUtf8(hint));
    button->installEventFilter(this);
}

bool TMainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Files and folders dropped on the list are added as several files are; not while a
    // batch runs, when adding is off.
    if (fileList_ != nullptr && watched == fileList_->viewport()) {
        switch (event->type()) {
        // Resize is not consumed; it also reaches the viewport's own handling.
        case QEvent::Resize:
            FitListColumns();
            break;
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDropEvent*>(event);
            // Only URL drags are accepted, and only while the add tool is enabled. Every drag
            // event is consumed here so the tree's own drag handling never runs.
            if (drag->mimeData()->hasUrls() && addTool_->isEnabled())
                drag->acceptProposedAction();
            else
                drag->ignore();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            // Non-local URLs are skipped. The drop is still accepted even when no local paths
            // remain or adding is off, in which case nothing is added.
            std::vector<std::string> paths;
            for (const QUrl& url : drop->mimeData()->urls()) {
                if (url.isLocalFile())
                    paths.push_back(url.toLocalFile().toStdString());
            }
            drop->acceptProposedAction();
            // The dialogs open once the drop is over: the dragging program waits for it.
            if (!paths.empty() && addTool_->isEnabled())
                QTimer::singleShot(0, this, [this, paths] { AddDropped(paths); });
            return true;
        }
        default:
            break;
        }
    }
    // Hovering a tool button writes its hint into the status bar; leaving it takes the
    // hint away again.
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        const QVariant hint = watched->property("hintText");
        // On Leave, the message is cleared only if it is still this button's hint, so a status
        // message shown since the hover is not wiped.
        if (hint.isValid() && event->type() == QEvent::Enter)
            statusBar_->showMessage(hint.toString());
        else if (hint.isValid() && statusBar_->currentMessage() == hint.toString())
            statusBar_->clearMessage();
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainWindow::BuildToolBar()
{
    QWidget* client = centralWidget();
    // button points at the member that receives the created tool. A null entry stands for a
    // separator.
    struct TTool {
        QToolButton** button;
        const char* name;
        const char* caption;
        QStyle::StandardPixmap icon;
        const char* hint;
    };
    const TTool tools[] = {
        {&addTool_, "add", "       添加      ", QStyle::SP_FileDialogNewFolder, "添加要转换的视频音频文件"},
        {&removeTool_, "remove", "移除", QStyle::SP_DialogDiscardButton, "从列表中删除选中的文件"},
        {&clearTool_, "clear", "清空", QStyle::SP_TrashIcon, "清空转换列表"},
        {nullptr, nullptr, nullptr, QStyle::SP_CustomBase, nullptr},
        {&startTool_, "start", "转换", QStyle::SP_MediaPlay, "开始转换视频"},
        {&pauseTool_, "pause", "暂停", QStyle::SP_MediaPause, "暂停视频转换"},
        {&stopTool_, "stop", "停止", QStyle::SP_MediaStop, "停止视频转换"},
        {nullptr, nullptr, nullptr, QStyle::SP_CustomBase, nullptr},
        {&skinTool_, "skin", "皮肤", QStyle::SP_DesktopIcon, "更换软件外观皮肤"},
        {&helpTool_, "help", "帮助", QStyle::SP_DialogHelpButton, "软件帮助"},
    };
    // Tools are 80 px wide at 84 px steps from x 6. A separator takes 10 px.
    int x = 6;
    for (const TTool& tool : tools) {
        if (tool.button == nullptr) { // separator
            auto* separator = new QFrame(client);
            separator->setFrameShape(QFrame::VLine);
            separator->setFrameShadow(QFrame::Sunken);
            separator->setGeometry(x + 2, 8, 4, 70);
            x += 10;
            continue;
        }
        auto* button = new QToolButton(client);
        // The object name is what Tool() looks up later.
        button->setObjectName(QString::fromLatin1(tool.name));
        button->setText(QString::fromUtf8(tool.caption));
        button->setIcon(style()->standardIcon(tool.icon));
        button->setIconSize(QSize(36, 36));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setAutoRaise(true);
        button->setGeometry(x, 6, 80, 76);
        SetToolHint(button, tool.hint);
        *tool.button = button;
        x += 84;
    }

    auto* addMenu = new QMenu(this);
    addMenu->addAction(QStringLiteral("添加一个视频文件"), this, &TMainWindow::AddOneFile);
    addMenu->addAction(QStringLiteral("添加多个视频文件"), this, &TMainWindow::AddSeveralFiles);
    addMenu->addAction(QStringLiteral("添加文件夹"), this, &TMainWindow::AddFolder);
    // With InstantPopup, pressing the add tool opens its menu directly, so the tool itself has no
    // clicked handler.
    addTool_->setMenu(addMenu);
    addTool_->setPopupMode(QToolButton::InstantPopup);
    connect(removeTool_, &QToolButton::clicked, this, &TMainWindow::RemoveSelectedRow);
    connect(clearTool_, &QToolButton::clicked, this, &TMainWindow::ClearList);
    connect(startTool_, &QToolButton::clicked, this, &TMainWindow::StartOrResume);
    connect(pauseTool_, &QToolButton::clicked, this, &TMainWindow::PauseBatch);
    connect(stopTool_, &QToolButton::clicked, this, &TMainWindow::StopBatch);
    for (QToolButton* button : {removeTool_, clearTool_, startTool_, pauseTool_, stopTool_})
        button->setEnabled(false);
}

void TMainWindow::BuildListGroup()
{
    auto* group = new QGroupBox(QStringLiteral("视频源文件"), centralWidget());
    group->setGeometry(345, 98, 481, 289);
    listGroup_ = group;

    fileList_ = new QTreeWidget(group);
    fileList_->setGeometry(8, 22, 386, 258);
    fileList_->setColumnCount(lcCount);
    fileList_->setHeaderLabels({QStringLiteral("序号"), QStringLiteral("视频源文件"), QStringLiteral("源格式"),
                                   QStringLiteral("目标格式"), QStringLiteral("当前时间"), QStringLiteral("转换进度"),
                                   QStringLiteral("状态")});
    // The source's column takes the room the others leave, so that the progress and the
    // state always show; a long source shows its file's own name (the path in a tooltip).
    // The number column holds the list's largest row number.
    const int numberWidth = std::max(34, fileList_->fontMetrics().horizontalAdvance(
                                             QString::number(TJobList::MAX_ROWS)) + 14);
    columnWidths_ = {numberWidth, 0, 48, 56, 66, 72, 60};
    fileList_->header()->setMinimumSectionSize(24);
    FitListColumns();
    fileList_->setItemDelegateForColumn(lcSource, new TSourceNameDelegate(fileList_));
    fileList_->setRootIsDecorated(false);
    fileList_->setUniformRowHeights(true);
    // Several rows can be selected, to be joined into one output.
    fileList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    fileList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    fileList_->setAllColumnsShowFocus(true);
    fileList_->setItemDelegateForColumn(lcProgress, new TProgressDelegate(fileList_));
    fileList_->setStyleSheet(QStringLiteral("QTreeView::item { height: 20px; }"));
    // Without a stretching last section, FitListColumns alone decides every column's width.
    fileList_->header()->setStretchLastSection(false);
    fileList_->viewport()->setAcceptDrops(true);
    // The viewport, not the tree, receives drag and resize events, so the filter is installed
    // there.
    fileList_->viewport()->installEventFilter(this);

    // Each operation has an active button and an inert look-alike in its place.
    const struct {
        TListButton button;
        const char* caption;
        const char* inertCaption;
        bool activeAtStart;
    } kListButtons[] = {
        {lbRemove, "移除", "移除", false},
        {lbUp, "上移", "上移", true},
        {lbDown, "下移", "下移 ", true},
        {lbClear, "清空", "清空", false},
    };
    for (const auto& entry : kListButtons) {
        // The pairs are spaced 40 px apart from y 26 by their index; index 2, for example, sits at
        // y 106. The info button goes one step below the last pair.
        const int y = 26 + entry.button * 40;
        activeButtons_[entry.button] = Button(group, entry.caption, 402, y);
        inertButtons_[entry.button] = Button(group, entry.inertCaption, 402, y);
        // The inert button is permanently disabled and shares its partner's rectangle.
        // ShowListButton decides which of the two shows.
        inertButtons_[entry.button]->setEnabled(false);
        ShowListButton(entry.button, entry.activeAtStart);
    }
    connect(activeButtons_[lbRemove], &QPushButton::clicked, this, &TMainWindow::RemoveSelectedRow);
    connect(activeButtons_[lbUp], &QPushButton::clicked, this, [this] { MoveSelectedRow(-1); });
    connect(activeButtons_[lbDown], &QPushButton::clicked, this, [this] { MoveSelectedRow(+1); });
    connect(activeButtons_[lbClear], &QPushButton::clicked, this, &TMainWindow::ClearList);
    infoButton_ = Button(group, "信息", 402, 26 + lbCount * 40);
    connect(infoButton_, &QPushButton::clicked, this, &TMainWindow::ShowMediaInfo);
    connect(fileList_, &QTreeWidget::itemDoubleClicked, this, &TMainWindow::ShowMediaInfo);
    connect(fileList_, &QTreeWidget::itemSelectionChanged, this, &TMainWindow::RowSelected);
    fileList_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(fileList_, &QTreeWidget::customContextMenuRequested, this, &TMainWindow::ShowRowMenu);
}

void TMainWindow::BuildSettingsGroup()
{
    auto* group = new QGroupBox(QStringLiteral("设置"), centralWidget());
    group->setGeometry(8, 395, 835, 178);
    settingsGroup_ = group;
    // Right-aligned captions placed to the left of their fields.
    auto label = [group](const char* text, int x, int y, int width) {
        auto* caption = new QLabel(QString::fromUtf8(text), group);
        caption->setGeometry(x, y, width, 26);
        caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    };
    label("全部文件转换完毕后：", 8, 24, 150);
    followUpBox_ = new QComboBox(group);
    followUpBox_->setGeometry(162, 24, 220, 26);
    followUpBox_->addItems({QStringLiteral("无任何操作"), QStringLiteral("直接关闭计算机"),
                            QStringLiteral("打开文件夹查看转换的文件")});
    label("如果输出文件存在：", 400, 24, 140);
    overwriteBox_ = new QComboBox(group);
    overwriteBox_->setGeometry(544, 24, 220, 26);
    overwriteBox_->addItems({QStringLiteral("自动生成相应的新文件名"), QStringLiteral("直接覆盖该文件")});

    label("同时进行转换的文件个数：", 8, 100, 150);
    simultaneousBox_ = new QComboBox(group);
    simultaneousBox_->setGeometry(162, 100, 220, 26);
    // Items run from 1 to 10 in order, so an item's index is the count minus one.
    for (int n = 1; n <= 10; ++n)
        simultaneousBox_->addItem(QStringLiteral("%1个文件").arg(n));
    label("CPU占用率修改项目：", 400, 100, 140);
    priorityBox_ = new QComboBox(group);
    priorityBox_->setGeometry(544, 100, 220, 26);
    priorityBox_->addItems({QStringLiteral("闲置时进行"), QStringLiteral("CPU占用最低"), QStringLiteral("CPU占用一般"),
                            QStringLiteral("正常转换")});

    label("输出文件名：", 8, 138, 150);
    nameTemplateBox_ = new QComboBox(group);
    nameTemplateBox_->setEditable(true);
    // NoInsert keeps a typed template from being added to the list. The tooltip names the
    // placeholders: {name}, {target} and {width}x{height}.
    nameTemplateBox_->setInsertPolicy(QComboBox::NoInsert);
    nameTemplateBox_->setGeometry(162, 138, 220, 26);
    nameTemplateBox_->addItems({QStringLiteral("{name}"), QStringLiteral("{name}_{target}"),
                                QStringLiteral("{name}_{width}x{height}")});
    nameTemplateBox_->setToolTip(QStringLiteral("{name} 源文件名，{target} 目标格式，{width}x{height} 输出画面尺寸；"
                                                "可以加上前缀或后缀"));
    keepTreeBox_ = new QCheckBox(QStringLiteral("按源文件夹结构存放（添加文件夹时）"), group);
    keepTreeBox_->setGeometry(544, 138, 280, 26);

    label("输出文件存放目录：", 8, 62, 150);
    outputFolderField_ = new QLineEdit(group);
    // Read-only: the folder changes only through the browse button.
    outputFolderField_->setReadOnly(true);
    outputFolderField_->setGeometry(162, 62, 500, 26);
    browseButton_ = Button(group, "浏览...", 670, 61, 74);
    openFolderButton_ = Button(group, "打开", 752, 61, 74);
    connect(browseButton_, &QPushButton::clicked, this, &TMainWindow::BrowseOutputFolder);
    connect(openFolderButton_, &QPushButton::clicked, this, &TMainWindow::OpenOutputFolder);
}

QToolButton* TMainWindow::Tool(const char* role) const
{
    // Finds a tool by the object name set in BuildToolBar, such as "start". Returns null when no
    // child has that name.
    return findChild<QToolButton*>(QString::fromLatin1(role));
}

bool TMainWindow::ListButtonActive(TListButton button) const
{
    // isHidden rather than isVisible, so the answer is right even before the window is first
    // shown.
    return !activeButtons_[button]->isHidden();
}

} // namespace qv::app
