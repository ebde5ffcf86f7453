/*
 * Builds the options dialog's fixed layout once and refills it on every show: showEvent applies
 * the saved skin, empties every list, fills the lists from SetUpDialog's presets for the context's
 * target and pending job, and reads the source's duration into the time window. Preset control
 * numbers index both lists_ and setup_->lists, so list N on screen shows setup_->lists[N]. The
 * time fields and the video encoder list are checked as the user changes them; 确定 gathers every
 * control into a TDialogChoices, and ConfirmChoices, using the setup_ kept from the last show,
 * decides between accepting and showing a message.
 */
#include "app/OptionsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/AppContext.h"
#include "app/Skins.h"
#include "appcore/catalogue/JobMapping.h"

namespace qv::app {

namespace {

// Pads to two digits for the time fields: 7 gives "07", 12 stays "12".
QString Two(int64_t value)
{
    return value < 10 ? QStringLiteral("0%1").arg(value) : QString::number(value);
}

} // namespace

TOptionsDialog::TOptionsDialog(TAppContext& context, QWidget* parent)
    : QDialog(parent), context_(context), setup_(std::make_unique<TDialogSetup>())
{
    setWindowTitle(QStringLiteral("选项设置"));
    setFixedSize(613, 647);
    setModal(true);

    // Captions are right-aligned and 24 pixels high, so each one ends just left of the control
    // placed at x + 106.
    auto label = [this](QWidget* owner, const char* text, int x, int y, int width = 100) {
        auto* caption = new QLabel(QString::fromUtf8(text), owner);
        caption->setGeometry(x, y, width, 24);
        caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return caption;
    };
    // Lists show up to 30 items before scrolling; each is 26 pixels high to match the line edits.
    auto combo = [](QWidget* owner, int x, int y, int width) {
        auto* list = new QComboBox(owner);
        list->setGeometry(x, y, width, 26);
        list->setMaxVisibleItems(30);
        return list;
    };

    label(this, "视频源：", 12, 12);
    sourceField_ = new QLineEdit(this);
    sourceField_->setGeometry(118, 12, 478, 26);
    sourceField_->setReadOnly(true);

    label(this, "视频编码器：", 12, 48);
    lists_[0] = combo(this, 118, 48, 300);

    auto* videoGroup = new QGroupBox(QStringLiteral("视频编码详细设置"), this);
    videoGroup->setGeometry(12, 82, 589, 150);
    label(videoGroup, "视频比特率：", 8, 26);
    lists_[1] = combo(videoGroup, 114, 26, 240);
    label(videoGroup, "视频分辨率：", 8, 58);
    lists_[2] = combo(videoGroup, 114, 58, 300);
    label(videoGroup, "视频帧率：", 8, 90);
    lists_[3] = combo(videoGroup, 114, 90, 160);
    label(videoGroup, "视频滤镜：", 8, 120);
    const char* filterCaptions[] = {"视频图像水平翻转", "视频图像垂直翻转", "视频显示底片效果"};
    for (int i = 0; i < 3; ++i) {
        filters_[i] = new QCheckBox(QString::fromUtf8(filterCaptions[i]), videoGroup);
        filters_[i]->setGeometry(114 + i * 150, 120, 145, 24);
    }

    label(this, "音频编码器：", 12, 242);
    lists_[4] = combo(this, 118, 242, 300);
    auto* audioGroup = new QGroupBox(QStringLiteral("音频编码详细设置"), this);
    audioGroup->setGeometry(12, 276, 589, 118);
    label(audioGroup, "音频比特率：", 8, 26);
    lists_[5] = combo(audioGroup, 114, 26, 160);
    label(audioGroup, "音频采样率：", 8, 56);
    lists_[6] = combo(audioGroup, 114, 56, 160);
    label(audioGroup, "声道设置：", 8, 86);
    // The channels list takes index 9 although it sits in the audio group, so lists_ indices
    // follow the preset controls' numbering rather than the order on screen.
    lists_[9] = combo(audioGroup, 114, 86, 160);

    label(this, "视频缩放模式：", 12, 404);
    lists_[7] = combo(this, 118, 404, 200);
    label(this, "音量调节：", 12, 438);
    lists_[8] = combo(this, 118, 438, 200);
    label(this, "音量标准化：", 330, 438);
    loudnessList_ = combo(this, 436, 438, 160);
    // Loudness items are fixed and added once here; ClearAll only resets the selection to the
    // first item.
    for (const TLoudnessItem& item : LoudnessItems())
        loudnessList_->addItem(QString::fromUtf8(item.item));
    loudnessList_->setToolTip(QStringLiteral("按 EBU R128 把响度统一到所选目标，峰值不超过 -1 dBTP（需两遍处理）"));
    // Any change of the volume selection, by the user or by FillPresets, re-decides whether
    // loudness normalisation can be chosen.
    connect(lists_[8], &QComboBox::currentIndexChanged, this, &TOptionsDialog::UpdateLoudnessEnabled);

    auto* clipGroup = new QGroupBox(QStringLiteral("分割截取视频"), this);
    clipGroup->setGeometry(12, 474, 589, 116);
    const char* units[] = {"时", "分", "秒"};
    for (int row = 0; row < 2; ++row) {
        label(clipGroup, row == 0 ? "转换起始时间：" : "转换停止时间：", 8, 26 + row * 34, 100);
        for (int i = 0; i < 3; ++i) {
            // Start fields are indices 0 to 2 and stop fields 3 to 5; index 4, for example, is the
            // stop minutes at x 198 with its unit label at 252.
            const int index = row * 3 + i;
            auto* field = new QLineEdit(clipGroup);
            field->setGeometry(114 + i * 84, 26 + row * 34, 50, 26);
            // Fields start disabled; ClipClick enables all six only while 允许截取视频 is checked.
            field->setEnabled(false);
            timeFields_[index] = field;
            auto* unit = new QLabel(QString::fromUtf8(units[i]), clipGroup);
            unit->setGeometry(168 + i * 84, 26 + row * 34, 24, 26);
            // textEdited fires only for user input, so the setText that TimeFieldEdited uses to
            // restore a field does not call it again.
            connect(field, &QLineEdit::textEdited, this, [this, index] { TimeFieldEdited(index); });
        }
    }
    clipBox_ = new QCheckBox(QStringLiteral("允许截取视频"), clipGroup);
    clipBox_->setGeometry(400, 42, 150, 26);
    // The clip check box is not reset by ClearAll, so it keeps its state between shows and the
    // fields follow it through ClipClick.
    connect(clipBox_, &QCheckBox::clicked, this, &TOptionsDialog::ClipClick);

    auto* preview = new QPushButton(QStringLiteral("预览视频"), this);
    preview->setGeometry(12, 602, 110, 32);
    connect(preview, &QPushButton::clicked, this, &TOptionsDialog::PreviewClick);
    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setGeometry(380, 602, 100, 32);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &TOptionsDialog::OkClick);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setGeometry(496, 602, 100, 32);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Enter means 确定 wherever the focus is: a button that had the focus (取消, the last
    // time the dialog was left) never becomes the default.
    for (QPushButton* button : {preview, ok, cancel})
        button->setAutoDefault(false);

    // Only a change made by the user refills the dependent lists.
    connect(lists_[0], &QComboBox::activated, this, &TOptionsDialog::VideoEncoderChanged);
}

// Defined here, where TDialogSetup is a complete type, because the unique_ptr's deleter needs it.
TOptionsDialog::~TOptionsDialog() = default;

void TOptionsDialog::showEvent(QShowEvent* event)
{
    ApplySavedSkin(this);
    // Clearing first matters: FillPresets appends items, and without it each show would add to the
    // last show's items.
    ClearAll();
    FillPresets();
    FillTimeWindow();
    QDialog::showEvent(event);
}

void TOptionsDialog::ClearAll()
{
    sourceField_->clear();
    for (QComboBox* list : lists_)
        list->clear();
    for (QCheckBox* box : filters_)
        box->setChecked(false);
    loudnessList_->setCurrentIndex(0);
    // The pending job's filters and video tag are dropped on each show, so ConfirmChoices rebuilds
    // them from this show's choices.
    context_.PendingJob.JobFilters.clear();
    context_.PendingJob.JobVideoTag.clear();
}

void TOptionsDialog::FillPresets()
{
    sourceField_->setText(QString::fromStdString(context_.PendingJob.SourceFile));
    *setup_ = SetUpDialog(context_.TargetCode, context_.OutputFolder, context_.PendingJob);
    // These are the video encoder, video bit rate, frame size, frame rate and scaling mode lists,
    // all disabled with the filters when the setup says video is off.
    for (int control : {0, 1, 2, 3, 7})
        lists_[control]->setEnabled(setup_->videoEnabled);
    for (QCheckBox* box : filters_)
        box->setEnabled(setup_->videoEnabled);
    for (int control = 0; control < PRESET_CONTROL_COUNT; ++control) {
        const TPresetChoice& choice = setup_->lists[control];
        for (const std::string& item : choice.items)
            lists_[control]->addItem(QString::fromStdString(item));
        lists_[control]->setCurrentIndex(choice.selected);
    }
    // Called directly as well, so the loudness list matches the volume even when no index change
    // was signalled.
    UpdateLoudnessEnabled();
}

void TOptionsDialog::UpdateLoudnessEnabled()
{
    TDialogChoices choices;
    // Only the volume text is filled in; LoudnessApplies is given a TDialogChoices with the other
    // fields left empty.
    choices.texts[static_cast<int>(TPresetControl::Volume)] = lists_[8]->currentText().toStdString();
    loudnessList_->setEnabled(LoudnessApplies(choices));
}

void TOptionsDialog::FillTimeWindow()
{
    // Read afresh for every show: a duration never comes from an earlier file.
    const int64_t duration_us =
        context_.sourceDuration_us ? context_.sourceDuration_us(context_.PendingJob.SourceFile) : -1;
    // Microseconds become whole seconds, rounding down; a missing duration hook or a negative
    // result leaves -1, meaning unknown.
    sourceSeconds_ = duration_us >= 0 ? duration_us / 1000000 : -1;
    for (int i = 0; i < 3; ++i)
        timeFields_[i]->setText(QStringLiteral("00"));
    if (sourceSeconds_ >= 0) {
        // 3725.5 seconds of source, say, gives 3725 s, so h = 1, m = (3725 - 3600) / 60 = 2, s =
        // 3725 - 3600 - 120 = 5, shown as 01, 02, 05.
        const int64_t h = sourceSeconds_ / 3600;
        const int64_t m = (sourceSeconds_ - 3600 * h) / 60;
        const int64_t s = sourceSeconds_ - 3600 * h - 60 * m;
        timeFields_[3]->setText(Two(h));
        timeFields_[4]->setText(Two(m));
        timeFields_[5]->setText(Two(s));
    } else {
        for (int i = 3; i < 6; ++i)
            timeFields_[i]->clear();
    }
    for (int i = 0; i < 6; ++i)
        timeTexts_[i] = timeFields_[i]->text();
    // Records the texts just set as the fields' last accepted values before applying the check box
    // state.
    ClipClick();
}

void TOptionsDialog::ClipClick()
{
    // All six fields follow the box together; their texts stay when they are disabled.
    for (QLineEdit* field : timeFields_)
        field->setEnabled(clipBox_->isChecked());
}

void TOptionsDialog::TimeFieldEdited(int index)
{
    // Typed or pasted, a time field holds digits only.
    const QString text = timeFields_[index]->text();
    if (IsTimeFieldText(text.toStdString())) {
        timeTexts_[index] = text;
        return;
    }
    // A rejected edit goes back to the last accepted text, either the text set on show or the last
    // text made only of digits.
    timeFields_[index]->setText(timeTexts_[index]);
    context_.information(this, QStringLiteral("对不起，这里只能输入数字！"), QStringLiteral("提示"));
}

void TOptionsDialog::VideoEncoderChanged()
{
    const auto replacement = ListForEncoderChange(context_.TargetCode, lists_[0]->currentText().toStdString());
    // An empty result means this encoder change needs no other list refilled, and the lists keep
    // their current items.
    if (!replacement)
        return;
    QComboBox* list = lists_[static_cast<int>(replacement->control)];
    list->clear();
    for (const std::string& item : replacement->choice.items)
        list->addItem(QString::fromStdString(item));
    list->setCurrentIndex(replacement->choice.selected);
}

void TOptionsDialog::OkClick()
{
    TDialogChoices choices;
    for (int control = 0; control < PRESET_CONTROL_COUNT; ++control)
        choices.texts[control] = lists_[control]->currentText().toStdString();
    choices.hflip = filters_[0]->isChecked();
    choices.vflip = filters_[1]->isChecked();
    choices.negate = filters_[2]->isChecked();
    choices.clipAllowed = clipBox_->isChecked();
    choices.loudness = loudnessList_->currentText().toStdString();
    for (int i = 0; i < 6; ++i) {
        // With clipping on, an empty field counts as zero; this is the case of the stop fields
        // when the duration was unknown.
        if (choices.clipAllowed && timeFields_[i]->text().isEmpty())
            timeFields_[i]->setText(QStringLiteral("00"));
        choices.timeFields[i] = timeFields_[i]->text().toStdString();
    }
    // Without an encoderExists hook every encoder is taken to exist.
    const auto exists = context_.encoderExists ? context_.encoderExists
                                               : std::function<bool(const std::string&)>([](const std::string&) {
                                                     return true;
                                                 });
    const TConfirmResult result =
        ConfirmChoices(choices, *setup_, sourceSeconds_, context_.OutputFolder, context_.PendingJob, exists);
    // Only acceptance closes the dialog; any other outcome leaves it open with the user's choices
    // intact.
    if (result.outcome == TConfirmOutcome::coAccepted) {
        accept();
        return;
    }
    QString message = QString::fromUtf8(ConfirmMessage(result.outcome));
    // A missing encoder's message also names it, in full-width parentheses.
    if (result.outcome == TConfirmOutcome::coEncoderMissing)
        message += QStringLiteral("（%1）").arg(QString::fromStdString(result.encoder));
    context_.information(this, message, QStringLiteral("提示"));
}

void TOptionsDialog::PreviewClick()
{
    // Preview needs both a shell-open hook and a source path; otherwise the click does nothing.
    if (context_.shellOpen && !sourceField_->text().isEmpty())
        context_.Open(this, sourceField_->text());
}

} // namespace qv::app
