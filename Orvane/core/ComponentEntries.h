#pragma once
// What the dispatcher needs of the device controls behind it: one entry method per component
// word and one source per kind of pending event. A device control plugs in (WireDeviceControls,
// Orvane/DeviceWiring.h) by setting its entries on FrmMainSvc::Components() and by connecting its
// events to the FrmMainSvc handlers (CommDataIn, ScanStateChange, ScStateChange).
// An entry left empty answers like a component without a reply: {"act":"<act>","STAT":-9,"msg":"error
// command."}.

#include <QString>

#include <functional>

class httpInfoCtrl;

struct ComponentEntries {
    // Runs one request addressed to the component and returns its reply text; an empty text for a
    // sub-command the component does not have. `wsDat` is the WebSocket message text, or empty
    // for a plain HTTP request (read the command and parameters through curHttpInfo either way).
    using EntryMethod = std::function<QString(httpInfoCtrl& curHttpInfo, const QString& wsDat)>;
    // Takes the pending event text of a bridge ("GEVTS": returns it and clears it); empty when none.
    using EventSource = std::function<QString()>;
    // The pending event of one serial port for the page of this request, or empty.
    using PortEventSource = std::function<QString(httpInfoCtrl& curHttpInfo, const QString& comNo)>;

    EntryMethod vexor;   // "vexor": DoCommMethod of the serial control
    EntryMethod vevudu;  // "vevudu": DoScanMethod of the scanner and camera bridge
    EntryMethod uc;      // "uc": DoUserMethod of the plug-in bridge
    EntryMethod pavisto; // "pavisto": DoUserMethod of the screen-capture bridge

    PortEventSource vexorEvents; // "Vexor-OnDataIn_<port>" in "cgevents": GetCommEvData
    EventSource vevuduEvents;    // "Vevudu-OnDataIn": GEVTS of the scanner bridge
    EventSource pavistoEvents;   // "Pavisto-OnDataIn": GEVTS of the capture bridge
};
