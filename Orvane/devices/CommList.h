#pragma once
// CommList: the machine's serial ports for the serial control's "comlist".

#include <QString>

namespace CommList {

// The serial devices (platform/serial's port list) as a JSON array without white space:
// [{"PName":"<port name>","FName":"<friendly name>","HWID":"<first hardware id>"},...], each
// value escaped for JSON; "[]" when there is none. A device without a friendly name ends the
// list: it and every device after it are left out. A port name that cannot be known is "Err".
QString ListComPorts();

} // namespace CommList
