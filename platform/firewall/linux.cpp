#include "firewall.h"

#include <QRegularExpression>
#include <QStandardPaths>

#include <utility>

namespace firewall {
namespace {

CommandRunner& installedRunner() {
    static CommandRunner runner;
    return runner;
}

CommandResult run(const QString& program, const QStringList& arguments) {
    const CommandRunner& runner = installedRunner();
    return runner ? runner(program, arguments) : launcher::run(program, arguments);
}

bool isPlainName(const QString& name) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_-]*$"));
    return plain.match(name).hasMatch();
}

QStringList portTexts(const QList<quint16>& ports) {
    QStringList texts;
    for (const quint16 port : ports)
        texts.append(QString::number(port));
    return texts;
}

void withUfw(const QString& name, const QList<quint16>& ports) {
    const QString list = portTexts(ports).join(u',');
    const QString ufw = QStringLiteral("ufw");
    // ufw tells rules apart by what they match, not by comment, so this removes the rule an
    // earlier install added; --force answers the confirmation prompt.
    run(ufw, {QStringLiteral("--force"), QStringLiteral("delete"), QStringLiteral("allow"),
              QStringLiteral("proto"), QStringLiteral("tcp"), QStringLiteral("to"), QStringLiteral("any"),
              QStringLiteral("port"), list});
    run(ufw, {QStringLiteral("allow"), QStringLiteral("proto"), QStringLiteral("tcp"), QStringLiteral("to"),
              QStringLiteral("any"), QStringLiteral("port"), list, QStringLiteral("comment"), name});
}

void withFirewalld(const QString& name, const QList<quint16>& ports) {
    const QString cmd = QStringLiteral("firewall-cmd");
    const QString permanent = QStringLiteral("--permanent");
    run(cmd, {permanent, QStringLiteral("--remove-service=") + name});
    run(cmd, {permanent, QStringLiteral("--delete-service=") + name});
    run(cmd, {permanent, QStringLiteral("--new-service=") + name});
    QStringList addPorts{permanent, QStringLiteral("--service=") + name};
    for (const QString& port : portTexts(ports))
        addPorts.append(QStringLiteral("--add-port=%1/tcp").arg(port));
    run(cmd, addPorts);
    run(cmd, {permanent, QStringLiteral("--add-service=") + name});
    run(cmd, {QStringLiteral("--reload")});
}

void withNft(const QString& name, const QList<quint16>& ports) {
    const QString nft = QStringLiteral("nft");
    const QStringList chain{QStringLiteral("inet"), QStringLiteral("filter"), QStringLiteral("input")};
    // nft rules have no names: ours are the ones whose comment is the name, found by handle.
    const CommandResult listing =
        run(nft,
            QStringList{QStringLiteral("--handle"), QStringLiteral("list"), QStringLiteral("chain")} + chain);
    const QRegularExpression ours(
        QStringLiteral("comment \"%1\".*# handle (\\d+)\\s*$").arg(QRegularExpression::escape(name)));
    if (listing.started && listing.exitCode == 0) {
        for (const QByteArray& line : listing.output.split('\n')) {
            const QRegularExpressionMatch m = ours.match(QString::fromUtf8(line));
            if (!m.hasMatch()) continue;
            run(nft, QStringList{QStringLiteral("delete"), QStringLiteral("rule")} + chain +
                         QStringList{QStringLiteral("handle"), m.captured(1)});
        }
    }
    run(nft, QStringList{QStringLiteral("insert"), QStringLiteral("rule")} + chain +
                 QStringList{QStringLiteral("tcp"), QStringLiteral("dport"),
                             QStringLiteral("{ %1 }").arg(portTexts(ports).join(QStringLiteral(", "))),
                             QStringLiteral("accept"), QStringLiteral("comment"), u'"' + name + u'"'});
}

} // namespace

Tool installedTool() {
    if (!QStandardPaths::findExecutable(QStringLiteral("ufw")).isEmpty()) return Tool::Ufw;
    if (!QStandardPaths::findExecutable(QStringLiteral("firewall-cmd")).isEmpty()) return Tool::Firewalld;
    if (!QStandardPaths::findExecutable(QStringLiteral("nft")).isEmpty()) return Tool::Nft;
    return Tool::None;
}

void allowInbound(const QString& ruleName, const QList<quint16>& ports) {
    if (!isPlainName(ruleName) || ports.isEmpty()) return;
    switch (installedTool()) {
    case Tool::Ufw:
        withUfw(ruleName, ports);
        break;
    case Tool::Firewalld:
        withFirewalld(ruleName, ports);
        break;
    case Tool::Nft:
        withNft(ruleName, ports);
        break;
    case Tool::None:
        break;
    }
}

void setCommandRunner(CommandRunner runner) {
    installedRunner() = std::move(runner);
}

} // namespace firewall
