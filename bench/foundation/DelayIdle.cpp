// Waits in Delay(1000) a number of times (first argument, 5 when none) with nothing else to do,
// so that its CPU use can be measured: see delay-idle.sh.
#include "Common.h"

#include <QCoreApplication>

#include <cstdlib>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    for (int i = 0; i < rounds; ++i)
        Delay(1000);
    return 0;
}
