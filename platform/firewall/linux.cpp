/*
 * Carries out the firewall interface by running tool commands one after another through run().
 * run() sends each command to the runner set by setCommandRunner or, when none is set, to
 * launcher::run. allowInbound picks one tool with installedTool and runs that tool's remove step
 * and then its add step, plus a reload for firewalld. removeInbound runs the remove step of every
 * tool found on PATH. The only output that is read is nft's rule listing, from which removeNft
 * takes the handles of rules commented with the name.
 */
#include "firewall.h"

#include <QRegularExpression>
#include <QStandardPaths>

#include <utility>

namespace firewall {
namespace {

CommandRunner& installedRunner() {
    // Empty until setCommandRunner fills it, and shared by every call in the process.
    static CommandRunner runner;
    return runner;
}

CommandResult run(const QString& program, const QStringList& arguments) {
    const CommandRunner& runner = installedRunner();
    return runner ? runner(program, arguments) : launcher::run(program, arguments);
}

bool isPlainName(const QString& name) {
    // The first character cannot be "_" or "-", so a name such as "--force" cannot be read as an
    // option. The empty string does not match.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_-]*$"));
    return plain.match(name).hasMatch();
}

QStringList portTexts(const QList<quint16>& ports) {
    QStringList texts;
    for (const quint16 port : ports)
        texts.append(QString::number(port));
    return texts;
}

// ufw tells rules apart by what they match, not by comment, so this removes the rule that
// addUfw made; --force answers the confirmation prompt.
void removeUfw(const QList<quint16>& ports) {
    // The rule spec is word for word the one addUfw uses, minus the comment, so the delete matches
    // it. When no such rule exists, the failure is ignored like every other.
    run(QStringLiteral("ufw"), {QStringLiteral("--force"), QStringLiteral("delete"), QStringLiteral("allow"),
                                QStringLiteral("proto"), QStringLiteral("tcp"), QStringLiteral("to"),
                                QStringLiteral("any"), QStringLiteral("port"), portTexts(ports).join(u',')});
}

void addUfw(const QString& name, const QList<quint16>& ports) {
    run(QStringLiteral("ufw"), {QStringLiteral("allow"), QStringLiteral("proto"), QStringLiteral("tcp"),
                                QStringLiteral("to"), QStringLiteral("any"), QStringLiteral("port"),
                                portTexts(ports).join(u','), QStringLiteral("comment"), name});
}

const QString kFirewallCmd = QStringLiteral("firewall-cmd");
const QString kPermanent = QStringLiteral("--permanent");

// First takes the service out of the default zone, then deletes its definition. Both changes are
// permanent only and take effect at the next reload.
void removeFirewalld(const QString& name) {
    run(kFirewallCmd, {kPermanent, QStringLiteral("--remove-service=") + name});
    run(kFirewallCmd, {kPermanent, QStringLiteral("--delete-service=") + name});
}

void addFirewalld(const QString& name, const QList<quint16>& ports) {
    // Defines the service, gives it one --add-port per port (9132 gives "--add-port=9132/tcp"),
    // then adds it to the default zone.
    run(kFirewallCmd, {kPermanent, QStringLiteral("--new-service=") + name});
    QStringList addPorts{kPermanent, QStringLiteral("--service=") + name};
    for (const QString& port : portTexts(ports))
        addPorts.append(QStringLiteral("--add-port=%1/tcp").arg(port));
    run(kFirewallCmd, addPorts);
    run(kFirewallCmd, {kPermanent, QStringLiteral("--add-service=") + name});
}

// The permanent configuration becomes the running one.
void reloadFirewalld() {
    run(kFirewallCmd, {QStringLiteral("--reload")});
}

const QStringList kNftChain{QStringLiteral("inet"), QStringLiteral("filter"), QStringLiteral("input")};

// nft rules have no names: ours are the ones whose comment is the name, found by handle.
void removeNft(const QString& name) {
    const QString nft = QStringLiteral("nft");
    const CommandResult listing =
        run(nft, QStringList{QStringLiteral("--handle"), QStringLiteral("list"), QStringLiteral("chain")} +
                     kNftChain);
    // When the chain cannot be listed (no such table, or nft failed), nothing is deleted.
    if (!listing.started || listing.exitCode != 0) return;
    // The name must stand between the quotes, so a comment of "name-old" is not matched. escape
    // keeps any regex characters in the name literal.
    const QRegularExpression ours(
        QStringLiteral("comment \"%1\".*# handle (\\d+)\\s*$").arg(QRegularExpression::escape(name)));
    for (const QByteArray& line : listing.output.split('\n')) {
        const QRegularExpressionMatch m = ours.match(QString::fromUtf8(line));
        if (!m.hasMatch()) continue;
        // Each matching rule is deleted by its own handle, so duplicates left by earlier installs
        // all go.
        run(nft, QStringList{QStringLiteral("delete"), QStringLiteral("rule")} + kNftChain +
                     QStringList{QStringLiteral("handle"), m.captured(1)});
    }
}

void addNft(const QString& name, const QList<quint16>& ports) {
    // insert rather than add puts the rule at the head of the chain, ahead of the rules already
    // there. The quotes around the name are part of the argument, because no shell removes them.
    run(QStringLiteral("nft"),
        QStringList{QStringLiteral("insert"), QStringLiteral("rule")} + kNftChain +
            QStringList{QStringLiteral("tcp"), QStringLiteral("dport"),
                        QStringLiteral("{ %1 }").arg(portTexts(ports).join(QStringLiteral(", "))),
                        QStringLiteral("accept"), QStringLiteral("comment"), u'"' + name + u'"'});
}

bool present(const char* program) {
    return !QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty();
}

} // namespace

Tool installedTool() {
    if (present("ufw")) return Tool::Ufw;
    if (present("firewall-cmd")) return Tool::Firewalld;
    if (present("nft")) return Tool::Nft;
    return Tool::None;
}

void allowInbound(const QString& ruleName, const QList<quint16>& ports) {
    // An empty port list does nothing, as would an invalid name.
    if (!isPlainName(ruleName) || ports.isEmpty()) return;
    switch (installedTool()) {
    case Tool::Ufw:
        removeUfw(ports);
        addUfw(ruleName, ports);
        break;
    case Tool::Firewalld:
        removeFirewalld(ruleName);
        addFirewalld(ruleName, ports);
        // Without the reload, the permanent changes would not reach the running firewall.
        reloadFirewalld();
        break;
    case Tool::Nft:
        removeNft(ruleName);
        addNft(ruleName, ports);
        break;
    case Tool::None:
        break;
    }
}

void removeInbound(const QString& ruleName, const QList<quint16>& ports) {
    if (!isPlainName(ruleName) || ports.isEmpty()) return;
    // Every tool present is tried, not only the first found, because the tool an earlier install
    // used may no longer come first on PATH.
    if (present("ufw")) removeUfw(ports);
    if (present("firewall-cmd")) {
        removeFirewalld(ruleName);
        reloadFirewalld();
    }
    if (present("nft")) removeNft(ruleName);
}

void setCommandRunner(CommandRunner runner) {
    // Moving an empty runner in brings run() back to launcher::run.
    installedRunner() = std::move(runner);
}

} // namespace firewall
