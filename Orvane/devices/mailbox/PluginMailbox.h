#pragma once
// What the "uc" bridge and every plug-in program agree on: where a plug-in lives, its mailbox and
// the nodes in it, and the command line it is started with.
//
// A plug-in keeps its program and its mailbox in a folder of its own in the data folder at the
// drive root. The mailbox is an XML document with the root element "Root" that each side loads,
// changes and saves whole. The bridge writes the unanswered status, the method and an empty answer,
// then starts the program with PluginArgs; the plug-in writes its answer and a status of its own
// choosing other than the unanswered one, and saves.

#include <QString>

#include <optional>

namespace PluginMailbox {

// A plug-in's folder is kDataFolder followed by its name: "/" at the start places it under the
// drive root.
inline const QString kDataFolder = QStringLiteral("/DeduriVar/");
// The mailbox file in a plug-in's folder.
inline const QString kFile = QStringLiteral("config.xml");

// Node paths: the status (decimal text), the method (the sub-command in lower case) and the
// answer (a JSON object text).
inline const QString kStat = QStringLiteral("/Root/STAT");
inline const QString kMethod = QStringLiteral("/Root/Method");
inline const QString kReturn = QStringLiteral("/Root/return");

// The status of a mailbox the plug-in has not answered yet, compared as text.
inline const QString kUnanswered = QStringLiteral("0");

// The mailbox of the plug-in whose folder is `folder`.
QString In(const QString& folder);

} // namespace PluginMailbox

namespace PluginArgs {

// The command line a plug-in is started with for `method`: "/" and the method.
QString CommandLine(const QString& method);

// The method a command line asks for: everything after its leading "/", unchanged (letter case,
// blanks and further words stay part of it); nullopt for a line that does not begin with "/".
std::optional<QString> Method(const QString& commandLine);

} // namespace PluginArgs
