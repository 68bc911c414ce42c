#pragma once
// Client ids handed out by "config".

#include <QString>

// A new id: the 32 upper-case hexadecimal digits of a random GUID, without separators.
QString NewClientId();
