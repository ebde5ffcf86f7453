#include "app/AppContext.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "probe/AVProbe.h"

namespace qv::app {

void TAppContext::UseSystemServices()
{
    shellOpen = [](const QString& target) {
        const QUrl url = target.contains("://") ? QUrl(target) : QUrl::fromLocalFile(target);
        QDesktopServices::openUrl(url);
    };
    information = [](QWidget* parent, const QString& text, const QString& caption) {
        QMessageBox::information(parent, caption, text);
    };
    sourceDuration_us = [](const std::string& fileName) -> int64_t {
        try {
            TAVProbe probe;
            if (!probe.LoadFile(fileName))
                return -1;
            TFileStreamInfo info;
            probe.GetFileStreamInfo(info);
            return info.Duration;
        } catch (const std::exception&) { // the media libraries are not loaded
            return -1;
        }
    };
    encoderExists = [](const std::string& name) { return avcodec_find_encoder_by_name(name.c_str()) != nullptr; };
}

} // namespace qv::app
