// Quorvex: the program entry. Creates the windows and runs the event loop.
#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QUrl>
#include <QMessageBox>

#include "app/AppContext.h"
#include "app/MainWindow.h"
#include "app/SingleInstance.h"
#include "app/StartUp.h"
#include "platform/MainThread.h"

int main(int argc, char** argv)
{
    // The player draws into a native X11 window: on Wayland through XWayland. Qt writes
    // its own texts, dates and numbers in Chinese, as the captions are.
    qv::app::TStartEnvironment environment;
    QApplication application(argc, argv);
    environment.Restore();
    QApplication::setApplicationName(QStringLiteral("Quorvex"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quorvex"));
    qv::app::InstallChineseTexts(application);

    // Calls that workers hand to the main thread run from the event loop.
    qv::app::ServeMainThreadCalls(application);

    // "quorvex FILE..." (or "Open with Quorvex"): the files are added as several files are,
    // by the window that runs already if there is one.
    std::vector<std::string> files;
    for (const QString& argument : QApplication::arguments().mid(1)) {
        if (!argument.startsWith('-'))
            files.push_back(QUrl::fromUserInput(argument, QDir::currentPath(), QUrl::AssumeLocalFile).toLocalFile().toStdString());
    }
    qv::app::TSingleInstance instance;
    switch (instance.Start(files)) {
    case qv::app::TSingleInstance::TStart::stHanded:
        return 0;
    case qv::app::TSingleInstance::TStart::stNoAnswer:
        QMessageBox::warning(nullptr, QStringLiteral("Quorvex"),
                             QStringLiteral("Quorvex 已经在运行，但没有响应。\n请关闭正在运行的 Quorvex 后再试。"));
        return 1;
    case qv::app::TSingleInstance::TStart::stFirst:
        break;
    }

    qv::app::TAppContext context;
    context.UseSystemServices();
    qv::app::TMainWindow window(context);
    window.show();
    instance.SetReceiver([&window](const std::vector<std::string>& handed) { window.TakeHandedFiles(handed); });
    if (!files.empty())
        QTimer::singleShot(0, &window, [&window, files] { window.AddFiles(files); });
    const int result = QApplication::exec();
    qv::app::StopServingMainThreadCalls();
    return result;
}
