#pragma once
// The component "tglobal": the adapter list ("getmac") and the text store ("settxt", "gettxt").

#include <QString>

class httpInfoCtrl;

// The reply to a "tglobal" request, or an empty text for a sub-command that does not exist.
// Parameters come through the request object with the message text `wsDat`: "tfn" the store name,
// "d" the text to store. The store is bounded (TextStore): "settxt" beyond a bound answers STAT 0.
QString DoGlobalMethod(httpInfoCtrl& curHttpInfo, const QString& wsDat);

// The file of a text-store name in the program folder (TextStore::PathOf).
QString TextStorePath(const QString& tfn);
