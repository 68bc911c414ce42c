#pragma once
// Inbound firewall rules for the service's ports, through the firewall tool the machine has.
//
// The tool is looked up on PATH, in this order: ufw, firewall-cmd (firewalld), nft. With ufw the
// rule carries the name as its comment; with firewalld the name is a service of its own, added to
// the default zone; with nft it is a rule at the head of the chain "input" of table "inet filter"
// (Debian's standard rule set), commented with the name. Commands run without a shell, one after
// another, each to its end.

#include "launcher.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace firewall {

enum class Tool { None, Ufw, Firewalld, Nft };

// The firewall tool of this machine (PATH is read on every call).
Tool installedTool();

// Lets inbound TCP connections to `ports` in under `ruleName`. First removes what an earlier call
// under the same name added, then adds the rule, so a repeated call leaves the same rules as one
// call. Nothing happens when no tool is present or the name is not a plain word (letters, digits,
// "_" and "-", starting with a letter or digit). The outcome of the commands is not looked at.
void allowInbound(const QString& ruleName, const QList<quint16>& ports);

// Removes what allowInbound added under `ruleName` for `ports`, with every one of the three tools
// that is present: the tool found first now need not be the one an earlier install used. Nothing
// happens when no tool is present or the name is not a plain word. The outcome of the commands is
// not looked at.
void removeInbound(const QString& ruleName, const QList<quint16>& ports);

// Commands run through launcher::run: without a shell, to their end.
using CommandResult = launcher::CommandResult;
using CommandRunner = launcher::CommandRunner;

// Replaces the runner every command goes through; an empty runner restores the real one.
void setCommandRunner(CommandRunner runner);

} // namespace firewall
