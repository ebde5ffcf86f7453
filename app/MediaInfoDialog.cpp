/*
 * A modal dialog that lays out media facts as caption and value label pairs in three
 * fixed-position groups. The constructor builds each group from a caption table and registers
 * every value label under its caption in values_. showEvent fills those labels from texts_ each
 * time the dialog appears, and Value reads a label's text back by caption. The details button
 * shows texts_.description in a separate information box.
 */
#include "app/MediaInfoDialog.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "app/AppContext.h"
#include "app/Skins.h"
#include "appcore/catalogue/JobMapping.h"
#include "appcore/info/MediaInfo.h"

namespace qv::app {

namespace {

// The captions double as the keys of values_, so each caption that showEvent sets must be the same
// text as an entry in these tables.
const char* const kFileCaptions[] = {"文件名：", "文件格式：", "播放时长：", "文件大小：", "比特率：", "文件格式全名：",
                                     "文件扩展名："};
const char* const kVideoCaptions[] = {"视频分辨率：", "视频帧率：", "视频比特率：", "视频流信息："};
const char* const kAudioCaptions[] = {"音频采样率：", "音频声道：", "音频比特率：", "音频流信息："};

} // namespace

TMediaInfoDialog::TMediaInfoDialog(TAppContext& context, QWidget* parent) : QDialog(parent), context_(context)
{
    setWindowTitle(QStringLiteral("视频信息提示"));
    setFixedSize(650, 455);
    setModal(true);
    int top = 6;
    auto group = [&](const char* title, const auto& captions, int rows) {
        auto* box = new QGroupBox(QString::fromUtf8(title), this);
        // Rows of 22 pixels: the three groups and the buttons fit the 455 pixels.
        const int height = 24 + rows * 22;
        box->setGeometry(10, top, 630, height);
        int y = 20;
        for (const char* caption : captions) {
            auto* label = new QLabel(QString::fromUtf8(caption), box);
            label->setGeometry(10, y, 110, 20);
            label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            auto* value = new QLabel(box);
            value->setGeometry(124, y, 496, 20);
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            values_[caption] = value;
            y += 22;
        }
        top += height + 3;
    };
    // The rows match the table sizes. Traced: the file group is 24+7*22=178 pixels from y=6,
    // moving top to 187; the two 112-pixel groups then end at 299 and 414, leaving room for the
    // buttons at 419.
    group("文件格式信息", kFileCaptions, 7);
    group("视频格式信息", kVideoCaptions, 4);
    group("音频格式信息", kAudioCaptions, 4);

    auto* details = new QPushButton(QStringLiteral("显示详细信息"), this);
    details->setGeometry(10, 419, 130, 30);
    connect(details, &QPushButton::clicked, this, &TMediaInfoDialog::DetailsClick);
    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setGeometry(540, 419, 100, 30);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // Enter closes the dialog wherever the focus is, never opens the details instead.
    for (QPushButton* button : {details, ok})
        button->setAutoDefault(false);
}

QString TMediaInfoDialog::Value(const char* caption) const
{
    // find is used instead of operator[] so asking for an unknown caption returns an empty string
    // without adding a null entry.
    const auto found = values_.find(caption);
    return found == values_.end() ? QString() : found->second->text();
}

void TMediaInfoDialog::showEvent(QShowEvent* event)
{
    ApplySavedSkin(this);
    const TMediaInfoTexts& t = texts_;
    auto set = [this](const char* caption, const std::string& text) {
        // A line longer than the dialog is shortened with "…"; the whole in its tooltip.
        QLabel* label = values_[caption];
        const QString whole = QString::fromStdString(text);
        // Elided to the label's own width, the 496 pixels set in the constructor.
        label->setText(label->fontMetrics().elidedText(whole, Qt::ElideRight, label->width()));
        label->setToolTip(whole);
    };
    set("文件名：", FileNamePart(t.fileName));
    set("文件格式：", t.format);
    set("播放时长：", t.durationText);
    set("文件大小：", t.sizeText);
    set("比特率：", t.bitRateText);
    set("文件格式全名：", t.formatLongName);
    set("文件扩展名：", ExtensionOf(t.fileName));
    set("视频分辨率：", t.width + "*" + t.height);
    set("视频帧率：", t.frameRate);
    // The unknown-rate marker is shown as it is; any other value gets the kbps unit, so "128"
    // becomes "128  kbps".
    auto rate = [](const std::string& kbps) { return kbps == kUnknownRate ? kbps : kbps + "  kbps"; };
    set("视频比特率：", rate(t.videoBitRate));
    set("视频流信息：", t.videoDescription.empty() ? "无" : t.videoDescription);
    set("音频采样率：", t.sampleRate);
    set("音频声道：", ChannelsText(t.channels));
    set("音频比特率：", rate(t.audioBitRate));
    set("音频流信息：", t.audioDescription.empty() ? "无" : t.audioDescription);
    QDialog::showEvent(event);
}

void TMediaInfoDialog::DetailsClick()
{
    context_.information(this, QString::fromStdString(texts_.description), windowTitle());
}

} // namespace qv::app
