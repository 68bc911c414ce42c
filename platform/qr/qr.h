#pragma once
// Reading QR codes in pictures (ZXing-cpp).
//
// The text comes back as UTF-8, as the code holds it: a code that names its character set (ECI)
// is converted from that set; a code without one whose bytes are valid UTF-8 is taken as UTF-8
// (so short Chinese texts come back right, where a guess from a few bytes could read them as
// Shift-JIS or Latin-1); other bytes are read in the ANSI code page (see platform/codepage: GBK
// for Chinese codes) when they are text there, else by the decoder's guess of their character
// set, else as Latin-1. Functions of their input and the code page setting: they may run on any
// thread.

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

namespace qr {

// The text of a QR code in the picture (the first one found when it shows several), in UTF-8;
// nullopt when the picture is null or holds no readable QR code.
std::optional<QByteArray> decode(const QImage& picture);

// decode() of the picture file (any format Qt reads: BMP, PNG, JPEG…); nullopt also when the
// file is missing or no picture.
std::optional<QByteArray> decodeFile(const QString& path);

} // namespace qr
