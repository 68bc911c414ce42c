#pragma once
// UTF-8 conversions of the service's wire texts.

#include <QByteArray>
#include <QString>
#include <QStringView>

// The text's UTF-8 bytes. A lone surrogate becomes U+FFFD (EF BF BD). An empty text gives no bytes.
QByteArray Utf8Encode(QStringView text);

// UTF-8 bytes to text; an invalid sequence becomes U+FFFD. No bytes give the empty text.
QString Utf8Decode(const QByteArray& bytes);
