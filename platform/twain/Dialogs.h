#pragma once
// The scanner layer's own dialogs: SANE devices have none. Internal to the scanner layer.

#include "twain.h"

#include <sane/sane.h>

#include <optional>

namespace twain {

// Window titles, by which tests and automation find the dialogs.
inline const char* const kSelectTitle = "选择扫描仪";
inline const char* const kSettingsTitle = "扫描设置";

// A modal list of the sources with `current` selected; the chosen source's name, or nullopt when
// the user cancelled or there is nothing to choose.
std::optional<QString> chooseSource(QWidget* owner, const QList<Source>& sources, const QString& current);

// A modal dialog with the open device's scan mode and resolution; the user's values are set on
// the device when the user starts the scan. False when the user cancelled.
bool adjustSettings(QWidget* owner, SANE_Handle handle, const QString& name);

} // namespace twain
