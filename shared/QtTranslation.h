#pragma once
// The programs speak Chinese to their user. Qt's own texts in their windows (the buttons of a
// message box, the labels and buttons of the file dialog) come in the same language from Qt's
// translation of itself, which the distribution installs in Qt's translations folder.

class QCoreApplication;

// Installs Qt's Chinese translation of its own texts into `app`; call once, right after the
// application object is made and before the first window. False when Qt's translations folder
// holds none: Qt's texts then stay English and everything else works as before.
bool LoadQtTranslation(QCoreApplication& app);
