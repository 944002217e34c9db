// Runs the GoogleTest suite inside the program's own application object, so
// widget tests, queued signals and the event-handler backstop work as in the
// program. The platform plugin is offscreen unless set.
// Texts are translated into Japanese, the default display language, from
// the source tree's catalogues (test executables do not sit beside them).
#include "core/i18n.h"
#include "core/ui/application.h"

#include <gmock/gmock.h>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ravelk::GuiApplication app(argc, argv);
    const char *source = std::getenv("RAVELK_TEST_SOURCE_DIR");
    ravelk::i18n::configure(QStringLiteral("ja"),
                            QString::fromUtf8(source ? source : RAVELK_SOURCE_DIR_DEFAULT) + QStringLiteral("/language"));
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
