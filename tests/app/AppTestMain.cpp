// The window tests need one QApplication for the whole program.
#include <QApplication>

#include <gtest/gtest.h>

#include "platform/MainThread.h"

int main(int argc, char** argv)
{
    // Logic and states only: the offscreen platform, also when the tests are listed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The player panel opens files as rows are selected: no sound card, no real window.
    qputenv("SDL_AUDIODRIVER", qgetenv("SDL_AUDIODRIVER").isEmpty() ? "dummy" : qgetenv("SDL_AUDIODRIVER"));
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen")
        qputenv("SDL_VIDEODRIVER", "dummy");
    QApplication application(argc, argv);
    // Calls handed to the main thread run from the event loop, as in the application.
    qv::MainThreadDispatcher& dispatcher = qv::MainThreadDispatcher::Instance();
    dispatcher.BindToCurrentThread();
    dispatcher.SetWakeHandler([&application] {
        QMetaObject::invokeMethod(
            &application, [] { qv::MainThreadDispatcher::Instance().ProcessPending(); }, Qt::QueuedConnection);
    });
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    dispatcher.SetWakeHandler(nullptr);
    return result;
}
