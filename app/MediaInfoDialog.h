// The information dialog ("视频信息提示"): a file's format, video and audio figures, and
// the probe's whole description on request.
//
// Threads: the main thread only.
#pragma once

#include <map>
#include <string>

#include <QDialog>

#include "appcore/info/MediaInfo.h"

class QLabel;

namespace qv::app {

struct TAppContext;

class TMediaInfoDialog : public QDialog {
    Q_OBJECT
public:
    explicit TMediaInfoDialog(TAppContext& context, QWidget* parent = nullptr);

    // The texts the next show fills in.
    void SetTexts(const TMediaInfoTexts& texts) { texts_ = texts; }
    // The value shown beside a caption, e.g. Value("视频分辨率：").
    QString Value(const char* caption) const;
    void DetailsClick(); // "显示详细信息"

protected:
    void showEvent(QShowEvent* event) override;

private:
    TAppContext& context_;
    TMediaInfoTexts texts_;
    std::map<std::string, QLabel*> values_; // by caption
};

} // namespace qv::app
