// Runs the GoogleTest suite inside a QApplication, so widget tests and
// queued signals work. The platform plugin is offscreen unless set.
#include <QApplication>
#include <gmock/gmock.h>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
