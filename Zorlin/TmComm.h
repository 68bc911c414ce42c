#pragma once
// TmComm: the dEvuz control. Wraps one serial port (its engine Comm1) behind the dispatch
// interface ImComm and raises the received bytes as hexadecimal text through OnDataIn of
// ImCommEvents. Ids and member contracts: ZorlinTypes.h.
//
// Created and called on one thread, which must run a Qt event loop: received bytes reach the
// control, and OnDataIn its sinks, from that loop.

#include "FormProperties.h"
#include "Vexor.h"
#include "com.h"

#include <QString>

#include <cstdint>

class TmComm final : public com::IDispatch, public com::IConnectionPointContainer {
public:
    // A new control with one reference, held by the caller. Its engine carries the control's
    // stored values (port COM3, XON/XOFF flow off) and its port is closed.
    TmComm();

    com::HResult QueryInterface(const com::Guid& iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    com::HResult Invoke(com::DispId id, com::InvokeKind kind, const com::Variant* args, uint32_t argCount,
                        com::Variant* result) override;
    com::HResult FindConnectionPoint(const com::Guid& iid, com::IConnectionPoint** point) override;

    // The members of ImComm, as Invoke calls them.

    // Converts the hex text (as ANSI text, through HexStr2Bytes) to bytes and queues them for
    // sending, in pieces of at most 65,535 bytes, in order. Never fails; nothing is sent while
    // the port is closed.
    void Write(const QString& buffer);
    // Stores the port name, applies the settings text unless it is exactly "X", switches XON/XOFF
    // flow off and opens the port. A settings text that ends early or holds something that is
    // no number where a number is read stops the call after the fields before it: nothing is
    // opened. Never fails; whether the port is open shows in Handle.
    void InitComm(const QString& cName, const QString& cSettings);
    void CloseCom();
    int32_t Handle() const;
    int32_t ReadTimeout() const;
    void setReadTimeout(int32_t ms);
    int32_t ReadTotalTimeoutMultiplier() const;
    void setReadTotalTimeoutMultiplier(int32_t ms);
    int32_t ReadTotalTimeoutConstant() const;
    void setReadTotalTimeoutConstant(int32_t ms);
    int32_t OutxFlow() const;
    int32_t InxFlow() const;
    int32_t RTS() const;
    void setRTS(int32_t v);
    void ReadData();

    Vexor& Comm1() { return m_comm1; }

private:
    ~TmComm() override;
    bool applySettings(const QString& cSettings);
    void ComDataIn(const char* buffer, uint16_t length);
    com::HResult invokeMember(com::DispId id, com::InvokeKind kind, const com::Variant* args,
                              uint32_t argCount, com::Variant* result);

    uint32_t m_refs = 1;
    Vexor m_comm1;
    com::ConnectionPoint m_events;
    FormProperties m_form;
};
