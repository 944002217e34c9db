// Stands in for the installed program after an update: writes the restart
// receipt into the folder it lies in, as the program does on its first
// turn of the event loop, and ends.
#include "updater/restart.h"

#include <QFileInfo>
#include <cstdio>

int main()
{
    try {
        ravelk::updater::report_startup(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath());
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
