#pragma once
// Start-up of the program Orvane. The command line chooses its role: installer or uninstaller
// of itself as the service ORVANE, or the service itself. There is no mode in which it serves
// as an ordinary process.

#include <QString>
#include <QStringList>

class FrmMainSvc;
class NTSvcCtrl;

// The command-line text: the arguments after the program's name, joined by single blanks.
QString ServiceArgs(const QStringList& arguments);

// Names the service, connects its Start to the listener of `form`, and runs the mode that
// `serviceArgs` chooses, compared whole and case-sensitively:
// - "/install": creates the service; when that worked, starts it, sets up the firewall and,
//   if that first start failed, starts it once more 3 s later; otherwise starts the existing
//   service once.
// - "/uninstall": stops and deletes the service, closes the firewall rule that "/install" opened
//   (also when the service was not installed), then waits 1 s.
// - anything else: runs as the service when the service manager started the process;
//   otherwise asks the service manager to start the service.
// Results are neither shown nor logged. True when the program is to go on serving in its event
// loop, false when it is to end now.
bool RunServiceStartup(FrmMainSvc& form, NTSvcCtrl& NTSvc, const QString& serviceArgs);
