#pragma once
// The WebSocket opening handshake of the service: the "101 Switching Protocols" reply with the
// accept key of RFC 6455 section 4.2.2, from a SHA-1 and a base64 encoder of our own.

#include <QByteArray>
#include <QString>

// The complete reply to an upgrade request whose head is `header`: status line, Connection,
// Upgrade, Sec-WebSocket-Accept and Server lines, each ended by CR LF, and an empty line.
QString GetWsHandshake(const QString& header);

// The value of the header `name` in `text`: the first line feed followed by the name (letter case
// ignored; a longer name that begins with it matches too), then the text after the next ":" up to
// the next CR, without surrounding spaces. Empty when the name is missing or lies beyond the first
// 32,767 characters.
QString GetHeaderValue(const QString& text, const QString& name);

// Base64 of the SHA-1 of the key followed by RFC 6455's fixed GUID (the key in the ANSI code page).
QString GetWsAcceptKey(const QString& key);

// The 20-byte SHA-1 digest (FIPS 180) of the bytes.
QByteArray SHA1Bytes(const QByteArray& bytes);

// Base64 of RFC 4648 section 4, padded, without line breaks; no bytes give the empty text.
QString Base64EncodeBytes(const QByteArray& bytes);
