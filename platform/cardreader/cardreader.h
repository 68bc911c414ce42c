#pragma once
// The identity-card reader: its library, loaded with dlopen from the file that the setting
// ORVANE_CARDREADER_LIB names (default "libtermb.so", looked up on the loader path).
//
// A reader library exports these C functions, each answering a whole number:
//   int InitComm(int port)           1 when the reader answered on that port and is open now
//   int InitCommExt(void)            searches for the reader: the port it was found and opened
//                                    on, 0 when there is none
//   int GetSAMID(char* buffer)       the reader's SAM id as text in the buffer, which holds
//                                    kSamIdBufferSize bytes (the text NUL-terminated or filling it)
//   int Authenticate(void)           1 when a card lies on the reader and could be authenticated
//   int Read_Content(int active)     reads the card into files of the current working folder:
//                                    active 1 "wz.txt", "xp.wlt" and, when the card holds
//                                    fingerprints, "FP.dat"; active 3 "newadd.txt" when the card
//                                    holds a latest address
//   int GetBmpPhoto(const char* wlt) writes the photo of the "xp.wlt" file at that full path as
//                                    "zp.bmp" in the same folder
//   int CloseComm(void)              closes the reader
// "wz.txt" holds the card's text fields in UTF-16 little endian without a byte-order mark, at
// fixed character positions; "newadd.txt" is UTF-16 little endian too; "xp.wlt" is the library's
// own photo data; "FP.dat" holds the fingerprint bytes.
//
// The simulated reader of this project (target cardreader_sim, simulated.cpp) is such a library;
// its reader and card come from a fixture folder (see there).

#include <QByteArray>
#include <QString>

namespace cardreader {

inline constexpr int kSamIdBufferSize = 100;

// The reader library, loaded when the object is made and unloaded with it.
class Library {
public:
    Library();
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // False when the library could not be loaded; error() then tells why.
    bool isLoaded() const { return m_handle != nullptr; }
    QString error() const { return m_error; }

    // The library's functions. Each answers 0 when the library, or the function, is missing.
    int InitComm(int port);
    int InitCommExt();
    // `buffer` is grown to kSamIdBufferSize bytes when it is shorter; the library writes into
    // its first kSamIdBufferSize bytes, and what it writes beyond them is cut off.
    int GetSAMID(QByteArray& buffer);
    int Authenticate();
    int Read_Content(int active);
    int GetBmpPhoto(const QString& wltPath);
    int CloseComm();

private:
    template <class Fn> Fn function(const char* name) const;

    void* m_handle = nullptr;
    QString m_error;
};

} // namespace cardreader
