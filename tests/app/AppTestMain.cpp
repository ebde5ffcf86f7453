// The window tests need one QApplication for the whole program.
#include <QApplication>

#include <gtest/gtest.h>

#include "app/AppContext.h"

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
    // Calls that workers hand to the main thread run from the event loop.
    qv::app::ServeMainThreadCalls(application);
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    qv::app::StopServingMainThreadCalls();
    return result;
}
