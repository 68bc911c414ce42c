/*
 * Loads the reader library named by the environment setting, or the default name, once per Library
 * object, and forwards each call to the exported C function of the same name, looked up with dlsym
 * on every call. A failed load keeps the dlerror text and leaves the handle null, so every
 * forwarding method answers 0 without calling anything.
 */
#include "cardreader.h"

#include <QFile>

#include <dlfcn.h>

namespace cardreader {

Library::Library() {
    QString path = qEnvironmentVariable("ORVANE_CARDREADER_LIB");
    if (path.isEmpty()) path = QStringLiteral("libtermb.so");
    // RTLD_LOCAL: the reader's own symbols stay its own, whatever it is linked with.
    m_handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) m_error = QString::fromLocal8Bit(::dlerror());
}

Library::~Library() {
    if (m_handle) ::dlclose(m_handle);
}

template <class Fn> Fn Library::function(const char* name) const {
    return m_handle ? reinterpret_cast<Fn>(::dlsym(m_handle, name)) : nullptr;
}

int Library::InitComm(int port) {
    const auto fn = function<int (*)(int)>("InitComm");
    return fn ? fn(port) : 0;
}

int Library::InitCommExt() {
    const auto fn = function<int (*)()>("InitCommExt");
    return fn ? fn() : 0;
}

int Library::GetSAMID(QByteArray& buffer) {
    const auto fn = function<int (*)(char*)>("GetSAMID");
    if (!fn) return 0;
    if (buffer.size() < kSamIdBufferSize) buffer.append(QByteArray(kSamIdBufferSize - buffer.size(), ' '));
    // One byte to spare for a library that ends a full buffer with a NUL.
    QByteArray room = buffer.left(kSamIdBufferSize) + '\0';
    const int rc = fn(room.data());
    // Only the first kSamIdBufferSize bytes are copied back, so the spare byte never reaches the
    // caller and any bytes of the caller beyond them stay as they were.
    buffer.replace(0, kSamIdBufferSize, room.left(kSamIdBufferSize));
    return rc;
}

int Library::Authenticate() {
    const auto fn = function<int (*)()>("Authenticate");
    return fn ? fn() : 0;
}

int Library::Read_Content(int active) {
    const auto fn = function<int (*)(int)>("Read_Content");
    return fn ? fn(active) : 0;
}

int Library::GetBmpPhoto(const QString& wltPath) {
    const auto fn = function<int (*)(const char*)>("GetBmpPhoto");
    return fn ? fn(QFile::encodeName(wltPath).constData()) : 0;
}

int Library::CloseComm() {
    const auto fn = function<int (*)()>("CloseComm");
    return fn ? fn() : 0;
}

} // namespace cardreader
