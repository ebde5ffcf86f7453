/*
 * Supplies the real services behind TAppContext's function slots. These are Qt message boxes and
 * file dialogs, the desktop shell, SDL for short sounds, logind over the system bus for power-off,
 * sleep inhibition and sleep signals, desktop notifications over the session bus, and the media
 * libraries for durations and encoder lookups. Windows call only the slots, so tests can fill them
 * differently. It also builds the open dialogs' name filter and the media-extension test from one
 * table. Finally, it hooks the platform's main-thread dispatcher into the Qt event loop.
 */
#include "app/AppContext.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusPendingCall>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>

#include <filesystem>
#include <memory>

#include <SDL.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "appcore/settings/AppSettings.h"
#include "platform/MainThread.h"
#include "probe/AVProbe.h"
#include "runtime/MediaIO.h"

namespace qv::app {

namespace {

// The open dialogs' filter: description then patterns, the first preselected.
const char* const kOpenFilterEntries[][2] = {
    {"所有支持的文件类型",
     "*.AVI;*.ASF;*.asx;*.WMV;*.AVS;*.FLV;*.MKV;*.MOV;*.3GP;*.MP4;*.MPG;*.MPEG;*.DAT;*.OGM;*.VOB;*.RM;*.RMVB;*.TS;"
     "*.TP;*.IFO;*.NSV;*.MP3;*.AAC;*.WAV;*.WMA;*.CDA;*.SWF;*.FLAC;*.M4A;*.MID;*.MKA;*.MP2;*.MPA;*.MPC;*.APE;*.OFR;"
     "*.OGG;*.RA;*.WV;*.TTA;*.AC3;*.DTS;*.DV;*.m4v;*.3g2;*.mkv;*.dv;*.yuv;*.h261;*.h264;*.mjpeg;*.dif;*.m4v;*.3gpp;"
     "*.3gp2;*.qt"},
    {"所有的文件 (*.*)", "*"},
    {"AVI文件 (*.avi)", "*.avi"},
    {"MPEG文件 (*.mpg;*.mpeg)", "*.mpg;*.mpeg"},
    {"Windows Media文件 (*.wmv;*.asf;*.asx)", "*.wmv;*.asf;*.asx"},
    {"Dat文件 (*.dat)", "*.dat"},
    {"DVD光盘VOB文件 (*.vob)", "*.vob"},
    {"Real类型文件 (*.rm;*.rmvb)", "*.rm;*.rmvb"},
    {"MP4类型文件 (*.mp4;*.m4v)", "*.mp4;*.m4v"},
    {"手机3GP文件 (*.3gp;*.3gpp)", "*.3gp;*.3gpp"},
    {"手机3GPP2文件 (*.3g2;*.3gp2)", "*.3g2;*.3gp2"},
    {"Flash文件 (*.swf)", "*.swf"},
    {"Quick Time文件 (*.mov;*.qt)", "*.mov;*.qt"},
    {"FLV类型文件 (*.flv)", "*.flv"},
    {"Raw视频文件 (*.yuv)", "*.yuv"},
    {"Raw h261类型文件 (*.h261)", "*.h261"},
    {"Raw h264类型文件 (*.h264)", "*.h264"},
    {"MJPEG类型文件 (*.mjpeg)", "*.mjpeg"},
    {"MKV视频文件 (*.mkv)", "*.mkv"},
    {"DV视频文件 (*.dv;*.dif)", "*.dv;*.dif"},
};

// Turns each table entry into Qt's "description (patterns)" form and joins the entries with ";;",
// keeping the table's order so the first entry is preselected. The description is cut at its first
// " (" and rebuilt from the pattern column. For example, an entry ending "(*.mpg;*.mpeg)" with
// patterns "*.mpg;*.mpeg" becomes "… (*.mpg *.mpeg)".
QString OpenFilter()
{
    QStringList filters;
    for (const auto& entry : kOpenFilterEntries) {
        // Qt's filters separate patterns with spaces; the patterns match either case.
        QString patterns = QString::fromUtf8(entry[1]);
        patterns.replace(';', ' ');
        filters << QStringLiteral("%1 (%2)").arg(QString::fromUtf8(entry[0]).section(" (", 0, 0), patterns.trimmed());
    }
    return filters.join(QStringLiteral(";;"));
}

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kLoginManager = "org.freedesktop.login1.Manager";
// A reply from logind that does not come within this is taken as none.
constexpr int kLoginTimeout_ms = 3000;

} // namespace

// logind's PrepareForSleep signal handed to a callback (main thread).
class TSleepWatch : public QObject {
    Q_OBJECT
public:
    // Empty while no watch is running; the slot then ignores the signal.
    std::function<void(bool)> callback;
public slots:
    void PrepareForSleep(bool start)
    {
        if (callback)
            callback(start);
    }
};

// Only the last path component is checked, lower-cased, from its last dot. For example,
// "/x/Clip.MP4" gives ".mp4", which matches. A name whose only dot is its first character, such as
// ".mkv", fails because dot must be above 0.
bool IsMediaFileName(const std::string& name)
{
    // The extensions of the open dialogs' first filter, in either case, and those of
    // today's files that the filter predates (a folder holds them too).
    static const QStringList kExtensions = [] {
        QStringList extensions;
        for (const QString& pattern : QString::fromUtf8(kOpenFilterEntries[0][1]).split(';', Qt::SkipEmptyParts))
            extensions << pattern.mid(1).toLower(); // "*.avi" → ".avi"
        for (const char* newer : {".webm", ".m2ts", ".mts", ".m2t", ".ogv", ".oga", ".opus", ".spx", ".f4v", ".mxf",
                                  ".m2v", ".m1v", ".mpe", ".aif", ".aiff", ".amr", ".au", ".caf", ".weba", ".wtv"})
            extensions << QString::fromLatin1(newer);
        return extensions;
    }();
    const QString file = QString::fromStdString(name).section('/', -1).toLower();
    const qsizetype dot = file.lastIndexOf('.');
    return dot > 0 && kExtensions.contains(file.mid(dot));
}

void ServeMainThreadCalls(QCoreApplication& application)
{
    // The dispatcher is bound to the calling thread, and ProcessPending runs there. A worker's
    // wake-up only posts a queued call into the application's event loop, so the pending calls run
    // on the main thread however the wake is raised.
    MainThreadDispatcher& dispatcher = MainThreadDispatcher::Instance();
    dispatcher.BindToCurrentThread();
    // The handler keeps a reference to application, which is why StopServingMainThreadCalls must
    // clear it before that object is destroyed.
    dispatcher.SetWakeHandler([&application] {
        QMetaObject::invokeMethod(
            &application, [] { MainThreadDispatcher::Instance().ProcessPending(); }, Qt::QueuedConnection);
    });
}

void StopServingMainThreadCalls()
{
    MainThreadDispatcher::Instance().SetWakeHandler(nullptr);
}

// An unset shellOpen counts as a failure, and an unset information slot only skips the message.
// The result is false in both of those cases.
bool TAppContext::Open(QWidget* parent, const QString& target) const
{
    if (shellOpen && shellOpen(target))
        return true;
    if (information)
        information(parent, QStringLiteral("没有找到可以打开它的程序：\n%1").arg(target), QStringLiteral("提示"));
    return false;
}

void TAppContext::UseSystemServices()
{
    // A target containing "://" or starting with "mailto:" is opened as a URL. Anything else is
    // taken as a local path; for example, "/tmp/out" becomes a file URL.
    shellOpen = [](const QString& target) {
        const QUrl url = target.contains("://") || target.startsWith("mailto:") ? QUrl(target)
                                                                                : QUrl::fromLocalFile(target);
        return QDesktopServices::openUrl(url);
    };
    information = [](QWidget* parent, const QString& text, const QString& caption) {
        QMessageBox::information(parent, caption, text);
    };
    warning = [](QWidget* parent, const QString& text, const QString& caption) {
        QMessageBox::warning(parent, caption, text);
    };
    // The information icon is shown with OK and Cancel, and any answer other than OK counts as
    // false.
    confirm = [](QWidget* parent, const QString& text, const QString& caption) {
        return QMessageBox::information(parent, caption, text, QMessageBox::Ok | QMessageBox::Cancel) ==
               QMessageBox::Ok;
    };
    chooseFile = [](QWidget* parent) {
        QFileDialog dialog(parent);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilter(OpenFilter());
        dialog.setOption(QFileDialog::ReadOnly, false);
        // The selected files are read only after an accepted dialog. An empty selection yields an
        // empty string, just as cancelling does.
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
                   ? dialog.selectedFiles().front().toStdString()
                   : std::string();
    };
    chooseFiles = [](QWidget* parent) {
        QFileDialog dialog(parent);
        dialog.setFileMode(QFileDialog::ExistingFiles);
        dialog.setNameFilter(OpenFilter());
        std::vector<std::string> files;
        if (dialog.exec() == QDialog::Accepted) {
            for (const QString& file : dialog.selectedFiles())
                files.push_back(file.toStdString());
        }
        return files;
    };
    // Qt's directory chooser returns an empty string when cancelled, so the caller receives an
    // empty path.
    chooseFolder = [](QWidget* parent, const QString& title, const std::string& start) {
        return QFileDialog::getExistingDirectory(parent, title, QString::fromStdString(start)).toStdString();
    };
    playSound = [](const std::string& fileName) {
        // Played on a device of its own, closed again once the sound is over.
        static const bool ready = [] {
            SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
            return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        }();
        SDL_AudioSpec spec{};
        Uint8* samples = nullptr;
        Uint32 length = 0;
        if (!ready || SDL_LoadWAV(fileName.c_str(), &spec, &samples, &length) == nullptr)
            return;
        const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &spec, nullptr, 0);
        if (device != 0) {
            SDL_QueueAudio(device, samples, length);
            SDL_PauseAudioDevice(device, 0);
            // The device is closed after the sound's length plus a 250 ms margin. For example,
            // 44100 Hz stereo 16-bit gives 176400 bytes per second, so 352800 bytes last 2000 ms
            // and the device closes at 2250 ms. A zero rate gives a zero duration.
            const int bytesPerSecond = spec.freq * spec.channels * (SDL_AUDIO_BITSIZE(spec.format) / 8);
            const int duration_ms = bytesPerSecond > 0 ? static_cast<int>(1000LL * length / bytesPerSecond) : 0;
            QTimer::singleShot(duration_ms + 250, [device] { SDL_CloseAudioDevice(device); });
        }
        // SDL_QueueAudio copies the samples, so the WAV buffer is freed at once, including when no
        // device could be opened.
        SDL_FreeWAV(samples);
    };
    powerOff = [] {
        // logind decides whether this user may; not forced, so other sessions can object.
        QDBusMessage call = QDBusMessage::createMethodCall(
            "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PowerOff");
        // The false argument is logind's interactive flag. The call blocks until logind replies,
        // and only a normal reply counts as success.
        call << false;
        const QDBusMessage reply = QDBusConnection::systemBus().call(call);
        return reply.type() == QDBusMessage::ReplyMessage;
    };
    // The inhibitor is a file descriptor logind watches: held open, the system stays
    // awake; closed (the wrapper's last copy gone), the lock is released.
    auto inhibitor = std::make_shared<QDBusUnixFileDescriptor>();
    inhibitSleep = [inhibitor] {
        // One inhibitor at most: while a descriptor is held, further calls succeed without asking
        // logind again.
        if (inhibitor->isValid())
            return true;
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected())
            return false;
        QDBusMessage call = QDBusMessage::createMethodCall(kLogin, kLoginPath, kLoginManager, "Inhibit");
        // The arguments are logind's Inhibit fields: what to block, who asks, why, and the "block"
        // mode. The descriptor in the reply is the lock itself.
        call << QStringLiteral("sleep:idle") << QStringLiteral("Quorvex") << QStringLiteral("正在转换视频音频文件")
             << QStringLiteral("block");
        const QDBusMessage reply = bus.call(call, QDBus::Block, kLoginTimeout_ms);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return false;
        *inhibitor = qdbus_cast<QDBusUnixFileDescriptor>(reply.arguments().front());
        return inhibitor->isValid();
    };
    // Replacing the held descriptor with an invalid one drops the shared copy and so releases the
    // lock. Calling it with none held changes nothing.
    releaseSleep = [inhibitor] { *inhibitor = QDBusUnixFileDescriptor(); };
    auto sleepWatch = std::make_shared<TSleepWatch>();
    watchSleep = [sleepWatch](std::function<void(bool)> callback) {
        QDBusConnection bus = QDBusConnection::systemBus();
        // The bus is connected only when the watch goes from empty to set, and disconnected only
        // when it goes from set to empty. Swapping one callback for another keeps the single
        // existing connection, so the slot is never connected twice. The callback is stored even
        // when the system bus is unavailable.
        const bool watching = static_cast<bool>(sleepWatch->callback);
        sleepWatch->callback = std::move(callback);
        if (!bus.isConnected() || watching == static_cast<bool>(sleepWatch->callback))
            return;
        if (sleepWatch->callback)
            bus.connect(kLogin, kLoginPath, kLoginManager, "PrepareForSleep", sleepWatch.get(),
                        SLOT(PrepareForSleep(bool)));
        else
            bus.disconnect(kLogin, kLoginPath, kLoginManager, "PrepareForSleep", sleepWatch.get(),
                           SLOT(PrepareForSleep(bool)));
    };
    notify = [](const QString& summary, const QString& body) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return;
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                                           "/org/freedesktop/Notifications",
                                                           "org.freedesktop.Notifications", "Notify");
        // The arguments are the Notifications spec's fields in order: application name,
        // replaces-id 0 for a new notification, icon, summary, body, no actions, no hints, and
        // timeout -1 for the server's default.
        call << QStringLiteral("Quorvex") << 0u << QStringLiteral("quorvex") << summary << body << QStringList()
             << QVariantMap() << -1;
        bus.asyncCall(call); // no reply awaited: a missing service costs nothing
    };
    // The saved list sits in the same folder as the settings file.
    ListSaveFile = (std::filesystem::path(SettingsFileName()).parent_path() / "filelist.sav").string();
    sourceDuration_us = [](const std::string& fileName) -> int64_t {
        if (IsPipeOrSocket(fileName)) // opening one would wait for a writer
            return -1;
        try {
            // The probe's stream information supplies the duration. A file the probe cannot load
            // yields -1, just as an exception does.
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
    // A name the libraries do not know gives a null encoder, and therefore false.
    encoderExists = [](const std::string& name) { return avcodec_find_encoder_by_name(name.c_str()) != nullptr; };
}

} // namespace qv::app

#include "AppContext.moc"
