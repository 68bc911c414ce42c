#pragma once
// The type library "Zorlin" (Zorlin Library, version 1.0): everything a host needs to create the
// dEvuz control of libZorlin.so by class id and call it late-bound, without linking the library.
//
// How a host uses the control (see platform/com/com.h for the calls):
//   1. The class must be registered: com::registerServer(<path of libZorlin.so>) once, at
//      installation or when com::createInstance reports com::REGDB_E_CLASSNOTREG.
//   2. com::createInstance(zorlin::CLSID_dEvuz, com::IID_IDispatch, ...) on the thread that runs
//      the host's Qt event loop; the control belongs to that thread.
//   3. Calls through IDispatch::Invoke with the ids of ImCommDispId.
//   4. Events: query the control for com::IConnectionPointContainer, find the connection point
//      of zorlin::DIID_ImCommEvents and Advise a sink (an IDispatch of the host). OnDataIn
//      arrives at the sink as Invoke(ImCommEventsDispId::OnDataIn, Method, {String}) on the
//      creating thread, from its event loop.
//
// Every member reports S_OK unless noted; InitComm and Write never report a failure: a host
// learns whether InitComm opened the port from Handle (0 while closed).

#include "com.h"

namespace zorlin {

inline constexpr com::Guid LIBID_Zorlin = com::guid("20616C93-D0CC-48FF-8F15-C1ABF4D35F51");
inline constexpr com::Guid CLSID_dEvuz = com::guid("6C2DA055-AC8B-4F3B-8B1E-656EBDD65990");
inline constexpr com::Guid IID_ImComm = com::guid("58772888-5E30-4DB4-B9F6-DD32D47F05C6");
inline constexpr com::Guid DIID_ImCommEvents = com::guid("963430F7-0F42-48C2-ADFE-115625BAE4C6");

inline constexpr const char* kProgId = "Zorlin.dEvuz";
inline constexpr const char* kClassDescription = "dEvuz Control";
inline constexpr const char* kLibraryName = "Zorlin Library";
inline constexpr const char* kLibraryFile = "libZorlin.so";
inline constexpr const char* kThreadingModel = "Both";

// Members of ImComm ("Dispatch interface for dEvuz Control"), in interface order.
// Arguments and values: "text" is VarType::String, "number" VarType::Int32 (Int16, Bool and
// decimal text are read as numbers too), "flag" VarType::Bool.
namespace ImCommDispId {
enum : com::DispId {
    // Properties of the control's (hidden) form, kept by the control: get and put unless noted.
    Visible = 201,                // flag
    AutoScroll = 202,             // flag
    AutoSize = 203,               // flag
    AxBorderStyle = 204,          // number, TxActiveFormBorderStyle
    Caption = -518,               // text
    Color = -501,                 // number, a colour
    Font = -512,                  // not provided: DISP_E_MEMBERNOTFOUND
    KeyPreview = 205,             // flag
    PixelsPerInch = 206,          // number
    PrintScale = 207,             // number, TxPrintScale
    Scaled = 208,                 // flag
    Active = 209,                 // flag, get only
    DropTarget = 210,             // flag
    HelpFile = 211,               // text
    ScreenSnap = 212,             // flag
    SnapBuffer = 213,             // number
    DoubleBuffered = 214,         // flag
    AlignDisabled = 215,          // flag, get only
    VisibleDockClientCount = 216, // number, get only
    Enabled = -514,               // flag

    // The serial port.
    Write = 217,                      // method (buffer: text, hex digits): queues the bytes for sending
    InitComm = 218,                   // method (cName: text, cSettings: text): names, sets up, opens
    CloseCom = 219,                   // method: closes the port
    Handle = 220,                     // number, get only: the port handle, 0 while closed
    ReadTimeout = 222,                // number (ms), get and put: the read interval time-out
    ReadTotalTimeoutMultiplier = 223, // number (ms), get and put
    ReadTotalTimeoutConstant = 224,   // number (ms), get and put
    OutxFlow = 225,                   // number, get: 2 when XON/XOFF output flow is on, else 1; put ignored
    InxFlow = 226,                    // number, get: 2 when XON/XOFF input flow is on, else 1; put ignored
    RTS = 227,                        // number, get: 1 on, 0 off, -1 other; put: 0 off, 1 on, else ignored
    ReadData = 228,                   // method: one immediate read; its bytes arrive through OnDataIn
};
} // namespace ImCommDispId

// Events of ImCommEvents ("Events interface for dEvuz Control").
namespace ImCommEventsDispId {
enum : com::DispId {
    OnActivate = 201,
    OnClick = 202,
    OnCreate = 203,
    OnDblClick = 204,
    OnDestroy = 205,
    OnDeactivate = 206,
    OnKeyPress = 207, // (Key: Int16Ref)
    OnPaint = 208,
    // (buffer: text) the received bytes as upper-case hex digits, two per byte, no separators;
    // the sink's result is ignored.
    OnDataIn = 209,
    OnComStateChange = 210, // (evv: number, mStat: text); declared, never raised
};
} // namespace ImCommEventsDispId

// The form's events 201-208 belong to a visible form; the control's form is never shown, so
// they are never raised.

enum TxActiveFormBorderStyle { afbNone, afbSingle, afbSunken, afbRaised };
enum TxPrintScale { poNone, poProportional, poPrintToFit };
enum TxMouseButton { mbLeft, mbRight, mbMiddle };

} // namespace zorlin
