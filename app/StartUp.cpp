#include "app/StartUp.h"

#include <clocale>

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>

namespace qv::app {

namespace {

// The categories of the locale Qt reads for what it formats and the words it picks.
constexpr const char* kLocaleVariables[] = {"LC_ALL", "LC_TIME", "LC_NUMERIC", "LC_MESSAGES"};
constexpr const char* kChineseLocale = "zh_CN.UTF-8";

// Texts of Qt's dialogs that its Chinese translation does not have.
struct TMissingText {
    const char* context;
    const char* source;
    const char* chinese;
};
const TMissingText kMissingTexts[] = {
    {"QAbstractFileIconProvider", "Folder", "文件夹"},
    {"QAbstractFileIconProvider", "File", "文件"},
    {"QAbstractFileIconProvider", "Drive", "驱动器"},
    {"QAbstractFileIconProvider", "%1 File", "%1 文件"},
    {"QAbstractFileIconProvider", "Unknown", "未知"},
};

class TMissingQtTexts : public QTranslator {
public:
    explicit TMissingQtTexts(QObject* parent) : QTranslator(parent) {}
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        for (const TMissingText& text : kMissingTexts) {
            if (qstrcmp(context, text.context) == 0 && qstrcmp(source, text.source) == 0)
                return QString::fromUtf8(text.chinese);
        }
        return QString();
    }
    bool isEmpty() const override { return false; }
};

} // namespace

QByteArray PlatformFor(const QByteArray& requested)
{
    if (requested.isEmpty())
        return "xcb";
    for (const QByteArray& each : requested.split(';')) {
        if (each.trimmed().startsWith("wayland"))
            return "xcb";
    }
    return requested;
}

TStartEnvironment::TStartEnvironment()
{
    qputenv("QT_QPA_PLATFORM", PlatformFor(qgetenv("QT_QPA_PLATFORM")));
    for (const char* name : kLocaleVariables) {
        saved_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt);
        if (qstrcmp(name, "LC_ALL") == 0)
            qunsetenv(name);
        else
            qputenv(name, kChineseLocale);
    }
}

TStartEnvironment::~TStartEnvironment()
{
    Restore();
}

void TStartEnvironment::Restore()
{
    if (saved_.empty())
        return;
    // Qt has read its locale by now; the system's is read here at the latest.
    (void)QLocale::system().name();
    for (const auto& [name, value] : saved_) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    saved_.clear();
    // The C library's locale as the user's environment sets it (its Chinese categories
    // may not exist on this machine, which would have left all of it at "C").
    std::setlocale(LC_ALL, "");
}

void InstallChineseTexts(QApplication& application)
{
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    QLocale::setDefault(chinese);
    // Message box buttons read "确定" and "取消", the open dialog "查找范围：".
    auto* qtTexts = new QTranslator(&application);
    if (qtTexts->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(qtTexts);
    // Asked first (installed last): only the texts the translation lacks.
    QApplication::installTranslator(new TMissingQtTexts(&application));
}

} // namespace qv::app
