/*
 * Builds a plug-in's mailbox path and turns a method into its slash-prefixed command line and
 * back.
 */
#include "PluginMailbox.h"

QString PluginMailbox::In(const QString& folder) {
    return folder + u'/' + kFile;
}

QString PluginArgs::CommandLine(const QString& method) {
    return u'/' + method;
}

std::optional<QString> PluginArgs::Method(const QString& commandLine) {
    if (!commandLine.startsWith(u'/')) return std::nullopt;
    return commandLine.mid(1);
}
