#include "model/background_threads.h"

#include <gmock/gmock.h>

#ifdef MIVO_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv)
{
    // GoogleTest takes its own flags out of argv before Qt sees the rest.
    ::testing::InitGoogleMock(&argc, argv);
#ifdef MIVO_TEST_GUI
    // Windows stay offscreen also when CTest lists the tests, which it does without the
    // tests' environment.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    TestApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    // Work a test left running (a recognition past its time limit, say) must end before
    // the application object goes.
    BackgroundThreads::drain(10'000);
    return result;
}
