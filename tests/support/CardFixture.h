#pragma once
// A fixture folder for the simulated card reader (platform/cardreader/simulated.cpp): a reader
// on a port with its SAM id, and a card on it or not. use() points the card-reader settings of
// this process at the simulator (its path given) and at this folder until the object goes.

#include "TestFiles.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>

class CardFixture {
public:
    // The photo: width × height pixels, RGB bytes row by row from the top.
    struct Photo {
        int width = 0;
        int height = 0;
        QByteArray rgb;
    };

    explicit CardFixture(QString folder) : m_folder(std::move(folder)) { QDir().mkpath(m_folder); }
    ~CardFixture() {
        qunsetenv("ORVANE_CARDREADER_LIB");
        qunsetenv("ORVANE_CARDREADER_FIXTURE");
    }
    CardFixture(const CardFixture&) = delete;
    CardFixture& operator=(const CardFixture&) = delete;

    void use(const QString& simulator) const {
        qputenv("ORVANE_CARDREADER_LIB", QFile::encodeName(simulator));
        qputenv("ORVANE_CARDREADER_FIXTURE", QFile::encodeName(m_folder));
    }

    void attachReader(int port, const QString& samId) const {
        write(QStringLiteral("reader.txt"),
              QStringLiteral("port=%1\nsamid=%2\n").arg(port).arg(samId).toUtf8());
    }
    void detachReader() const { QFile::remove(m_folder + QStringLiteral("/reader.txt")); }

    // Lays a card on the reader: its fields by the keys of the simulator's card.txt, and the
    // photo, the latest address and the fingerprint bytes when they are not empty.
    void insertCard(const QMap<QString, QString>& fields, const Photo& photo,
                    const QString& latestAddress = {}, const QByteArray& fingerprints = {}) const {
        removeCard();
        QDir().mkpath(m_folder + QStringLiteral("/card"));
        QString text;
        for (auto it = fields.begin(); it != fields.end(); ++it)
            text += it.key() + u'=' + it.value() + u'\n';
        write(QStringLiteral("card/card.txt"), text.toUtf8());
        if (!photo.rgb.isEmpty())
            write(QStringLiteral("card/photo.ppm"),
                  QStringLiteral("P6\n%1 %2\n255\n").arg(photo.width).arg(photo.height).toLatin1() +
                      photo.rgb);
        if (!latestAddress.isEmpty()) write(QStringLiteral("card/newadd.txt"), latestAddress.toUtf8());
        if (!fingerprints.isEmpty()) write(QStringLiteral("card/FP.dat"), fingerprints);
    }
    // How the next reads of the card on the reader go wrong (see the simulator's card/fault.txt).
    void setFault(const QString& fault) const { write(QStringLiteral("card/fault.txt"), fault.toUtf8()); }
    void removeCard() const { QDir(m_folder + QStringLiteral("/card")).removeRecursively(); }

    QString folder() const { return m_folder; }

private:
    void write(const QString& name, const QByteArray& bytes) const {
        writeFile(m_folder + u'/' + name, bytes);
    }

    QString m_folder;
};
