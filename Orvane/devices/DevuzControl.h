#pragma once
// DevuzControl: one element of the serial control's array of Zorlin's dEvuz controls. Creates the
// control by its class id, calls it late-bound by dispatch id and hands its events to the owner.
//
// Created, called and destroyed on the thread that runs the service's event loop; events arrive
// on that thread.

#include "com.h"

#include <QString>

#include <functional>

class DevuzControl {
public:
    // buffer: the received bytes as upper-case hex text.
    using DataIn = std::function<void(const QString& buffer)>;
    using ComStateChange = std::function<void(int evv, const QString& mStat)>;

    // Creates the control and connects to its events. When the class is not registered, or its
    // registered library cannot be loaded, registers the library from the program's folder (an
    // installed service keeps libZorlin.so beside itself; a built tree in ../lib) and tries once
    // more. valid() tells whether a control exists; every member of an invalid element does
    // nothing and Handle reads 0.
    DevuzControl(DataIn dataIn, ComStateChange stateChange);
    // Disconnects from the events and releases the control, which closes an open port.
    ~DevuzControl();
    DevuzControl(const DevuzControl&) = delete;
    DevuzControl& operator=(const DevuzControl&) = delete;

    bool valid() const { return bool(m_control); }

    // The container's property of the element: the serial control keeps the port name here.
    QString Tag;

    // Members of ImComm. Failures of the calls are not reported (the control's own rule: an open
    // is told by Handle only).
    void InitComm(const QString& cName, const QString& cSettings);
    void CloseCom();
    void Write(const QString& buffer);
    int Handle() const;
    void ReadTimeout(int ms);
    void RTS(int on);

    // The places a library is looked for, in order, when the class must be registered.
    static QStringList libraryCandidates();

private:
    class Sink;

    com::HResult call(com::DispId id, com::InvokeKind kind, std::initializer_list<com::Variant> args,
                      com::Variant* result = nullptr) const;

    com::Ptr<com::IDispatch> m_control;
    com::Ptr<com::IConnectionPoint> m_point;
    uint32_t m_cookie = 0;
    Sink* m_sink = nullptr;
};
