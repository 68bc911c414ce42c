#pragma once
// The program's exchange folder.

#include <QString>

namespace vevudu {

// <drive root>/VevuduTemp, created when missing. Its first use in a run makes it private: the
// folder and its QRVals folder mode 0700 and the files of this user in them mode 0600, whatever
// an earlier version or another mask left there. What the program creates afterwards is private
// by the mask it runs with.
QString ExchangeFolder();

} // namespace vevudu
