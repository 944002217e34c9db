// Test tool: takes a Qt lock file and holds it until its standard input
// closes. Prints "locked" once it holds the lock. Copied under other names,
// it stands for another program holding the installation lock.
#include <QLockFile>
#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <lock file>\n", argv[0]);
        return 2;
    }
    QLockFile lock(QString::fromLocal8Bit(argv[1]));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0)) {
        std::puts("failed");
        return 1;
    }
    std::puts("locked");
    std::fflush(stdout);
    char buffer[256];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
