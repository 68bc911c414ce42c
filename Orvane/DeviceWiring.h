#pragma once
// Plugs the device controls into the service's main object. The main object stays their QObject
// parent and owns them; the service core itself knows only the entry points (ComponentEntries).

class FrmMainSvc;

// Creates the serial control, the scanner and camera bridge, the capture bridge and the plug-in
// bridge as children of `form`, sets their entries on form.Components() and connects their
// events to the form's handlers. Call once, before the form starts listening.
void WireDeviceControls(FrmMainSvc& form);
