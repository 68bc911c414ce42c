#pragma once
// ImgB64: base64 text (RFC 4648 section 4, standard alphabet, "=" fill, no line breaks) of bytes
// and files, and the way back to a file.

#include "RaisedError.h"

#include <QByteArray>
#include <QString>

// Raised by the encoders for input they cannot encode.
class ImgB64Error : public RaisedError {
public:
    using RaisedError::RaisedError;
};

class ImgB64 {
public:
    // Base64 text of the bytes. An empty array throws ImgB64Error 9 "Subscript out of range".
    QString BytesEncode(const QByteArray& pbArrayInput) const;

    // Base64 text of the whole file, read under the rules of platform/userfs (the file may lie
    // in a folder another user can change). Throws ImgB64Error: 53 "File not found" for a missing
    // file or one that is no regular file, 75 "Path/File access error" for one that cannot be
    // read, is reached through a link, has a second name or a foreign owner or is larger than
    // 64 MiB, 9 "Subscript out of range" for an empty one.
    QString ImgEncode(const QString& strPathName) const;

    // Drops every CR LF pair from the text, decodes it and, when it is valid base64, replaces the
    // file with the bytes in one step (userfs::replaceFile: private, never through a link).
    // Invalid text or a failed write leaves the file as it was; nothing is reported.
    void MakeImg(const QString& NewImageName, const QString& ImgB64Str) const;
};
