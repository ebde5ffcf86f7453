#include "app/TargetChooser.h"

#include <QFont>
#include <QMouseEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>

#include "app/AppContext.h"
#include "app/Skins.h"
#include "app/OptionsDialog.h"
#include "appcore/catalogue/Catalogue.h"
#include "appcore/catalogue/JobMapping.h"
#include "appcore/catalogue/JobRecords.h"

namespace qv::app {

namespace {

// The list icon of a target: a rounded tile in the tab's colour with the extension.
QIcon TargetIcon(const TTarget& target, const QColor& colour)
{
    QPixmap picture(64, 64);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.setPen(colour.darker(140));
    painter.drawRoundedRect(QRectF(4, 4, 56, 56), 10, 10);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QString extension = QString::fromUtf8(target.extension + 1).toUpper();
    painter.drawText(QRectF(4, 4, 56, 56), Qt::AlignCenter, extension);
    return QIcon(picture);
}

} // namespace

TTargetChooser::TTargetChooser(TAppContext& context, TOptionsDialog& options, QWidget* parent)
    : QDialog(parent), context_(context), options_(options)
{
    setWindowTitle(QStringLiteral("选择转换格式"));
    setFixedSize(834, 599);
    setModal(true);

    auto* prompt = new QLabel(QStringLiteral("请选择您要转换的影片格式："), this);
    prompt->setGeometry(16, 10, 400, 24);

    pages_ = new QTabWidget(this);
    pages_->setGeometry(12, 38, 810, 500);
    static const QColor kColours[] = {QColor(46, 125, 50), QColor(21, 101, 192), QColor(106, 27, 154),
                                      QColor(230, 81, 0)};
    const auto& tabs = ChooserTabs();
    for (int tab = 0; tab < 4; ++tab) {
        auto* list = new QListWidget;
        list->setViewMode(QListView::IconMode);
        list->setIconSize(QSize(48, 48));
        list->setGridSize(QSize(150, 96));
        list->setWordWrap(true);
        list->setResizeMode(QListView::Adjust);
        list->setMovement(QListView::Static);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        for (int i = 0; i < tabs[tab].count; ++i) {
            const TTarget* target = FindTarget(tabs[tab].base + i);
            auto* item = new QListWidgetItem(TargetIcon(*target, kColours[tab]), QString::fromUtf8(target->caption));
            item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
            // A target the installed libraries cannot make is shown greyed, with the reason.
            if (const std::string missing = MissingEncoder(target->code, LibrariesHaveEncoder); !missing.empty()) {
                item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
                item->setToolTip(QString::fromStdString(MissingEncoderText(missing)));
            }
            list->addItem(item);
        }
        lists_[tab] = list;
        pages_->addTab(list, QString::fromUtf8(tabs[tab].caption));
        connect(list, &QListWidget::itemSelectionChanged, this, [this, tab] { ListSelectionChanged(tab); });
        list->viewport()->installEventFilter(this);
        connect(list, &QListWidget::doubleClicked, this, [this, tab] {
            if (lists_[tab]->selectedItems().isEmpty())
                NoSelectionMessage();
            else
                NextClick();
        });
    }
    // Item 0 of tabs 3, 2 and 1 in this order, so that the chosen target ends at tab 1's.
    for (int tab : {2, 1, 0})
        lists_[tab]->setCurrentRow(0);
    connect(pages_, &QTabWidget::currentChanged, this, &TTargetChooser::TabChanged);

    auto* next = new QPushButton(QStringLiteral("下一步"), this);
    next->setGeometry(600, 552, 100, 32);
    connect(next, &QPushButton::clicked, this, &TTargetChooser::NextClick);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setGeometry(716, 552, 100, 32);
    connect(cancel, &QPushButton::clicked, this, &TTargetChooser::CancelClick);
    // Enter goes on with the selected target wherever the focus is (a list, a tab, a
    // button): 取消 never becomes the default by taking the focus.
    for (QPushButton* button : {next, cancel})
        button->setAutoDefault(false);
    next->setDefault(true);
}

void TTargetChooser::showEvent(QShowEvent* event)
{
    ApplySavedSkin(this);
    QDialog::showEvent(event);
}

void TTargetChooser::ListSelectionChanged(int tab)
{
    const QList<QListWidgetItem*> selected = lists_[tab]->selectedItems();
    const int index = selected.isEmpty() ? -1 : lists_[tab]->row(selected.front());
    context_.TargetCode = ChooserTabs()[tab].base + index;
}

bool TTargetChooser::eventFilter(QObject* watched, QEvent* event)
{
    // A click on a list's empty space leaves it without a selection, and says so.
    if (event->type() == QEvent::MouseButtonRelease) {
        for (int tab = 0; tab < 4; ++tab) {
            if (watched != lists_[tab]->viewport())
                continue;
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (!lists_[tab]->indexAt(mouse->position().toPoint()).isValid())
                lists_[tab]->clearSelection();
            ListClicked(tab);
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TTargetChooser::ListClicked(int tab)
{
    if (lists_[tab]->selectedItems().isEmpty())
        NoSelectionMessage();
}

void TTargetChooser::TabChanged(int tab)
{
    if (tab < 0 || tab >= 4)
        return;
    lists_[tab]->clearSelection();
    lists_[tab]->setCurrentRow(0);
    ListSelectionChanged(tab);
}

void TTargetChooser::NoSelectionMessage()
{
    context_.information(this, QStringLiteral("请选择一个要转换的类型,然后点击“下一步”按钮！"), QStringLiteral("提示"));
}

bool TTargetChooser::Choose()
{
    // The chooser's exec() ends at "下一步" before the options dialog opens, so that
    // coming back from it starts a new exec() of the chooser rather than showing a chooser
    // whose exec() has ended.
    while (exec() == kToOptions) {
        if (options_.exec() == QDialog::Accepted) {
            setResult(QDialog::Accepted);
            return true;
        }
    }
    return false;
}

void TTargetChooser::NextClick()
{
    // Without a selected item there is no target to go on with.
    const int tab = pages_->currentIndex();
    if (lists_[tab]->selectedItems().isEmpty()) {
        NoSelectionMessage();
        return;
    }
    done(kToOptions);
}

void TTargetChooser::CancelClick()
{
    reject();
}

} // namespace qv::app
