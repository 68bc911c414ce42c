#pragma once
// Requests as the core hands them to a device control: a parsed plain HTTP request, or a
// WebSocket connection whose messages a test passes.

#include "httpInfoCtrl.h"

#include <QByteArray>

#include <memory>

namespace testrequests {

// The request object after `raw` (request line and headers) arrived on slot `socket`.
inline std::unique_ptr<httpInfoCtrl> request(const QByteArray& raw, int socket = 0) {
    auto req = std::make_unique<httpInfoCtrl>();
    req->Clear();
    req->setSocketID(socket);
    QByteArray bytes = raw;
    req->pushData(bytes);
    return req;
}

// A WebSocket connection on slot `socket`.
inline std::unique_ptr<httpInfoCtrl> webSocket(int socket) {
    return request("GET /ws/K HTTP/1.1\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n", socket);
}

} // namespace testrequests
