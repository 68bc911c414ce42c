// Runs the service core as a plain program: constructs the main object, listens on the first
// free port of the service's list and serves until it is stopped (SIGTERM or SIGINT). Prints
// "listening <port>" on its first line once it listens; exits with 1 when no port can be bound.
#include "DeviceWiring.h"
#include "FrmMainSvc.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {
int g_signalPipe[2] = {-1, -1};
void onSignal(int) {
    const char c = 1;
    (void)!write(g_signalPipe[1], &c, 1);
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (pipe(g_signalPipe) != 0) return 2;
    QSocketNotifier stop(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);

    FrmMainSvc svc(nullptr);
    WireDeviceControls(svc);
    if (!svc.StartListen()) {
        std::fprintf(stderr, "no port of the list could be bound\n");
        return 1;
    }
    std::printf("listening %u\n", unsigned(svc.ListenPort()));
    std::fflush(stdout);
    return app.exec();
}
