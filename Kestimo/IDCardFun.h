#pragma once
// IDCardFun: the card program's reader routines over the reader library (platform/cardreader):
// opening the reader on the port saved in Kestimo.cfg or searching for it, reading a card, and
// turning the files the library writes into the card state.

#include "CardReturnObject.h"

#include <QByteArray>
#include <QString>

namespace cardreader {
class Library;
}

namespace kestimo {

class IniOperator;

class IDCardFun {
public:
    // The card files the library writes: text fields, photo data, photo, latest address, fingerprints.
    static const QStringList& CardFiles();

    // The card files are written into and read from `folder` (the program's own folder, which
    // must be the working folder, where the library writes).
    IDCardFun(cardreader::Library& reader, const IniOperator& ini, QString folder);

    // Opens the reader on [SETTINGS] DEVICEPORTNO (empty counts as 0) and fetches its SAM id.
    // When that port is 0 or does not answer, sets the exit flag, searches for the reader and
    // saves the port it was found on (0 when none). True when the reader is open. A saved port
    // that is no whole number, and a reader library that could not be loaded, write [INFOS]
    // LERROR (error number and text) and give false, leaving the saved port as it was (and the
    // exit flag too, unless the search had begun).
    bool OpenReader();

    // Closes the reader when a port is open, writing the library's result and the time to
    // [INFOS] CLOSED.
    void CloseReader();

    // Writes [INFOS] LRT; when a card can be authenticated and the library reads its contents
    // (Read_Content(1) answers 1 and "wz.txt" is there), takes the card state from its files
    // (ParseCardFiles), sets the read result to 1 and the read time, writes [INFOS] LRST and
    // answers true. Otherwise the read result is 0 and the rest of the card state stays that of
    // the last card read. Card files found before the read are removed first.
    bool ReadCard();

    // Fills the card state from the card files in `folder`: the fields of "wz.txt", the photo
    // the library makes of "xp.wlt" (empty when it cannot be read), the latest address of
    // "newadd.txt" without NUL characters, and the bytes of "FP.dat" as hex (empty without the
    // file). Without "wz.txt" nothing changes and the answer is false. The card files are removed
    // afterwards: they hold a person's data.
    bool ParseCardFiles(const QString& folder);

    const CardState& Card() const { return m_card; }
    // Set once this process had to search for the reader: the program ends after its answer.
    bool ExitFlag() const { return m_exitFlag; }

private:
    void fetchSamId();
    // Raises the error a call into a library that could not be loaded meets.
    void requireLibrary() const;
    void removeCardFiles() const;

    cardreader::Library& m_reader;
    const IniOperator& m_ini;
    QString m_folder;
    CardState m_card;
    bool m_exitFlag = false;
};

// Each byte as two upper-case hex digits, no separators; empty for no bytes.
QString Bytes2HexStr(const QByteArray& bytes);

} // namespace kestimo
