// The options dialog ("选项设置"): the chosen target's preset lists, the loudness
// normalisation beside the volume, the video filters and the time window; "确定" turns the choices into the context's pending job.
//
// Threads: the main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace qv::app {

struct TAppContext;
struct TDialogSetup;

class TOptionsDialog : public QDialog {
    Q_OBJECT
public:
    explicit TOptionsDialog(TAppContext& context, QWidget* parent = nullptr);
    ~TOptionsDialog() override;

    // The ten lists in dialog order (video encoder, video bit rate, frame size, frame
    // rate, audio encoder, audio bit rate, sample rate, scaling mode, volume, channels).
    QComboBox* List(int control) const { return lists_.at(control); }
    QLineEdit* SourceField() const { return sourceField_; }
    // Start hours, minutes, seconds, then stop hours, minutes, seconds.
    QLineEdit* TimeField(int index) const { return timeFields_.at(index); }
    QCheckBox* ClipCheckBox() const { return clipBox_; }
    QCheckBox* FilterBox(int index) const { return filters_.at(index); }
    // "音量标准化": off or a target loudness; disabled while the volume mutes the output.
    QComboBox* LoudnessList() const { return loudnessList_; }
    int64_t SourceSeconds() const { return sourceSeconds_; }

    void OkClick();      // "确定"
    void PreviewClick(); // "预览视频"
    // The video encoder list changed by the user.
    void VideoEncoderChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ClearAll();
    void FillPresets();
    void FillTimeWindow();
    void ClipClick();
    void TimeFieldEdited(int index);
    void UpdateLoudnessEnabled();

    TAppContext& context_;
    std::unique_ptr<TDialogSetup> setup_;
    int64_t sourceSeconds_ = -1; // -1: the source's duration is not known
    QLineEdit* sourceField_ = nullptr;
    std::array<QComboBox*, 10> lists_{};
    std::array<QCheckBox*, 3> filters_{};
    std::array<QLineEdit*, 6> timeFields_{};
    std::array<QString, 6> timeTexts_; // the last accepted text of each field
    QCheckBox* clipBox_ = nullptr;
    QComboBox* loudnessList_ = nullptr;
};

} // namespace qv::app
