#pragma once
// The one-time set-up that installing the service performs besides creating the service.

#include "registry.h"

#include <QString>

#include <cstdint>

// The registry value type of a 32-bit number.
constexpr uint32_t kRegDword = 4;

// Stores the value `valueName` under the key at `keyPath` below `root`, creating the key when it
// does not exist. Only DWORD values (type kRegDword) are stored: `valueText` is read as
// hexadecimal digits up to the first character that is not one, into a 32-bit number ("1A" is
// 26, "0000" and the empty text are 0). True when the value was stored.
bool SetRegValue(registry::Root root, const QString& keyPath, const QString& valueName, uint32_t valueType,
                 const QString& valueText);

// Lets inbound connections to the service's ports in through the machine's firewall under the
// rule name "DEDEZOdoriro" (replacing what an earlier install added), sets the Internet zone's
// value "1609" (mixed content) to 0 for the installing user, then pauses 100 ms while events go
// on. Reports nothing: a step that fails is skipped.
void SetupFirewall();

// Closes what SetupFirewall opened: the rule "DEDEZOdoriro", with each firewall tool present.
// Reports nothing. The zone value stays: it is the user's setting as much as the service's.
void RemoveFirewall();
