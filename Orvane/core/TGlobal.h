#pragma once
// The component "tglobal": the adapter list ("getmac") and the text store ("settxt", "gettxt").

#include <QString>

class httpInfoCtrl;

// The reply to a "tglobal" request, or an empty text for a sub-command that does not exist.
// Parameters come through the request object with the message text `wsDat`: "tfn" the store name,
// "d" the text to store.
QString DoGlobalMethod(httpInfoCtrl& curHttpInfo, const QString& wsDat);

// The file of a text-store name: "<program folder>/UTXT_N<name>.txt". "/" counts as "\"; spaces
// around the name are dropped. Empty (refused) for a name holding "\", ":" or a control character.
QString TextStorePath(const QString& tfn);
