#pragma once
// The adapter list of "tglobal-getmac".

#include <QString>

// JSON array of {"IP":"<ip>","DESC":"<description>","MAC":"<mac>"}, one per adapter with a MAC
// address; the description is JSON-escaped. "[]" when there is none.
QString GetMacInfo();
