// The main window: start-up, the settings in system.ini, skins, the help menu, closing.
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QToolButton>

#include "app/Skins.h"
#include "app/MainWindow.h"
#include "app/AboutDialog.h"
#include "app/UpdateDialog.h"
#include "app/TargetChooser.h"
#include "app/OptionsDialog.h"
#include "appcore/settings/AppSettings.h"
#include "platform/PartialFiles.h"
#include "runtime/FFmpegLogger.h"

namespace qv::app {

// Removes the partial outputs in the folder through RemoveLeftoverPartialFiles and writes a log
// line only when the count is above zero, so a folder with nothing left over leaves the log
// untouched.
void TMainWindow::RemoveLeftovers(const std::string& folder)
{
    if (const int removed = RemoveLeftoverPartialFiles(folder); removed > 0)
        LogMessage("已删除上次未完成的输出文件 " + std::to_string(removed) + " 个: " + folder);
}

// Order matters here: the skin log is hooked before ApplyMainSkin so messages from the first skin
// reach the log, and ShowOutputFolder runs before RemoveLeftovers because it fills
// context_.OutputFolder.
void TMainWindow::SetUpAtStart()
{
    SetSkinLog([this](const std::string& text) { LogMessage(text); });
    ApplyMainSkin();
    context_.PendingJob.OutputFile.clear();
    request_ = TBatchRequest::brNone;
    ShowOutputFolder();
    // Partial outputs of a program killed while it wrote them are of no use to anyone.
    RemoveLeftovers(context_.OutputFolder);
    SetSettingsLists();
    RestoreSavedList();

    // The skin menu: each item applies at once and is saved for the other windows.
    auto* skinMenu = new QMenu(this);
    for (const TSkinMenuItem& item : SkinMenu()) {
        // The value is copied so each menu action's lambda holds its own string rather than
        // referring into the menu table.
        const std::string value = item.value;
        skinMenu->addAction(QString::fromUtf8(item.caption), this, [this, value] { ChooseSkin(value); });
    }
    skinTool_->setMenu(skinMenu);
    skinTool_->setPopupMode(QToolButton::InstantPopup);

    auto* helpMenu = new QMenu(this);
    QAction* help = helpMenu->addAction(QStringLiteral("帮助系统?"), this, [this] {
        context_.Open(this, QString::fromStdString(ExecutableFolder() + "/help/index.html"));
    });
    help->setShortcut(QKeySequence(Qt::Key_F1));
    // The action's shortcut is shown in the menu; this window-wide shortcut triggers the same
    // action so F1 opens the help while the menu is closed.
    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(f1, &QShortcut::activated, help, &QAction::trigger);
    helpMenu->addAction(QStringLiteral("网上升级..."), this, [this] { updateDialog_->exec(); });
    helpMenu->addSeparator();
    helpMenu->addAction(QStringLiteral("软件网站"), this,
                        [this] { context_.Open(this, QString::fromLatin1(PRODUCT_WEB_SITE)); });
    helpMenu->addAction(QStringLiteral("作者联系信箱"), this, [this] {
        context_.Open(this, QStringLiteral("mailto:%1").arg(QString::fromLatin1(SUPPORT_MAIL)));
    });
    helpMenu->addSeparator();
    helpMenu->addAction(QStringLiteral("关于软件"), this, [this] {
        TAboutDialog about(this);
        about.exec();
    });
    helpTool_->setMenu(helpMenu);
    helpTool_->setPopupMode(QToolButton::InstantPopup);

    // The log capture's lines: "#thread.level: message".
    TFFLogger& logger = Logger();
    // The hook writes into log_ and is cleared again in closeEvent, so no line reaches the window
    // after it has closed.
    logger.OnLog = [this](const void*, uint32_t threadId, TLogLevel level, const std::string& message) {
        log_->appendPlainText(QStringLiteral("#%1.%2: %3")
                                    .arg(threadId)
                                    .arg(static_cast<int>(level))
                                    .arg(QString::fromStdString(message)));
    };
}

void TMainWindow::ShowOutputFolder()
{
    context_.OutputFolder = ReadOutputFolder();
    outputFolderField_->setText(QString::fromStdString(context_.OutputFolder));
}

void TMainWindow::SetSettingsLists()
{
    // This list is set to its third item at every start and, unlike the lists below, is not read
    // from or written to system.ini here.
    followUpBox_->setCurrentIndex(2);
    // The lists kept in system.ini: their start-up item unless one is saved.
    const struct {
        QComboBox* list;
        const char* key;
        int startItem;
    } kSaved[] = {
        {priorityBox_, "Priority", 3},          // "正常转换"
        {simultaneousBox_, "SimultaneousFiles", 0}, // "1个文件"
    };
    for (const auto& saved : kSaved) {
        bool number = false;
        // A saved index is taken only when it parses as a whole number inside the list: for a list
        // of four items a saved "7" or "abc" falls back to the start-up item.
        const int item = QString::fromStdString(ReadSetting("Convert", saved.key, "")).toInt(&number);
        saved.list->setCurrentIndex(number && item >= 0 && item < saved.list->count() ? item : saved.startItem);
        const std::string key = saved.key;
        // Connected after the index is set, so setting the start-up item does not write it back;
        // each later change is saved at once.
        connect(saved.list, &QComboBox::currentIndexChanged, this,
                [key](int index) { WriteSetting("Convert", key, std::to_string(index)); });
    }
    // How outputs are named, as saved; a saved template that no longer makes names is
    // not taken.
    const std::string saved = ReadSetting("Convert", "NameTemplate", DEFAULT_NAME_TEMPLATE);
    naming_.nameTemplate = CheckNameTemplate(saved) == TNameTemplateError::ntNone ? saved : DEFAULT_NAME_TEMPLATE;
    nameTemplateBox_->setCurrentText(QString::fromStdString(naming_.nameTemplate));
    // Only the text "1" turns the option on; a missing key or any other value leaves it off.
    naming_.keepTree = ReadSetting("Convert", "KeepTree", "0") == "1";
    keepTreeBox_->setChecked(naming_.keepTree);
    // Both finishing an edit and picking an item lead to TakeNameTemplate; when both fire for one
    // change, the second returns early because the trimmed text already matches the accepted
    // template.
    connect(nameTemplateBox_->lineEdit(), &QLineEdit::editingFinished, this, &TMainWindow::TakeNameTemplate);
    connect(nameTemplateBox_, &QComboBox::activated, this, [this] { TakeNameTemplate(); });
    connect(keepTreeBox_, &QCheckBox::toggled, this, [this](bool on) {
        naming_.keepTree = on;
        WriteSetting("Convert", "KeepTree", on ? "1" : "0");
    });
}

void TMainWindow::TakeNameTemplate()
{
    const std::string text = nameTemplateBox_->currentText().trimmed().toStdString();
    if (text == naming_.nameTemplate)
        return;
    std::string field;
    QString why;
    // For an unknown field the check also fills field with its name, which the message quotes.
    switch (CheckNameTemplate(text, &field)) {
    case TNameTemplateError::ntNone:
        naming_.nameTemplate = text;
        WriteSetting("Convert", "NameTemplate", text);
        return;
    case TNameTemplateError::ntEmpty: why = QStringLiteral("输出文件名不能为空。"); break;
    case TNameTemplateError::ntUnknownField:
        why = QStringLiteral("不认识的名称项 {%1}。可以使用 {name}、{target}、{width}、{height}。")
                  .arg(QString::fromStdString(field));
        break;
    case TNameTemplateError::ntUnclosed: why = QStringLiteral("名称项的花括号不成对。"); break;
    case TNameTemplateError::ntSlash: why = QStringLiteral("输出文件名中不能有“/”。"); break;
    }
    // The box goes back to the last accepted template before the message is shown, so rejected
    // text never stays on screen as if it were in use.
    nameTemplateBox_->setCurrentText(QString::fromStdString(naming_.nameTemplate));
    context_.information(this, QStringLiteral("输出文件名“%1”不能使用：%2").arg(QString::fromStdString(text), why),
                         QStringLiteral("提示"));
}

void TMainWindow::ApplyMainSkin()
{
    ApplySavedSkin(this);
}

void TMainWindow::ChooseSkin(const std::string& value)
{
    std::string why;
    // A skin that fails to apply is only logged; the chosen value is saved either way.
    if (!ApplySkin(this, value, why))
        LogMessage("skin \"" + value + "\" not applied: " + why);
    WriteSetting("skin", "SetSkin", value);
}

void TMainWindow::BrowseOutputFolder()
{
    const std::string folder =
        context_.chooseFolder(this, QStringLiteral("选择输出文件存放目录"), context_.OutputFolder);
    // An empty result leaves the folder, the field and the saved setting as they were.
    if (folder.empty())
        return;
    context_.OutputFolder = folder;
    outputFolderField_->setText(QString::fromStdString(folder));
    WriteOutputFolder(folder); // only a folder that exists is saved
}

void TMainWindow::OpenOutputFolder()
{
    context_.Open(this, outputFolderField_->text());
}

void TMainWindow::closeEvent(QCloseEvent* event)
{
    // Files still being read for an add are not added.
    if (readingLoop_ != nullptr) {
        readingCancelled_ = true;
        readingLoop_->quit();
    }
    // A running batch is not cut short without asking; on yes it stops as "停止" does,
    // its outputs finished, none left half written.
    if (batchRunning_ &&
        !context_.confirm(this, QStringLiteral("正在转换文件，确定要停止转换并退出吗？"), QStringLiteral("提示信息"))) {
        // Refusing leaves the window open: the close is ignored before the converter callbacks,
        // the converter or the list save file are touched.
        event->ignore();
        return;
    }
    if (batchRunning_)
        request_ = TBatchRequest::brStop;
    // The converter's callbacks are cleared before it is stopped, so it has no route back into
    // this window while it winds down.
    converter_->OnProgress = nullptr;
    converter_->OnTerminate = nullptr;
    if (context_.watchSleep)
        context_.watchSleep(nullptr);
    converter_->Stop(true);
    ReleaseSleep();
    // Closed normally: the list is not offered again at the next start.
    listClosed_ = true;
    listSavePending_ = false;
    if (!context_.ListSaveFile.empty())
        std::remove(context_.ListSaveFile.c_str());
    // Both log hooks are detached last, after the converter has stopped, so nothing logged
    // afterwards writes into the closing window.
    Logger().OnLog = nullptr;
    SetSkinLog(nullptr);
    event->accept();
}

} // namespace qv::app
