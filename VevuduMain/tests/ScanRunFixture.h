#pragma once
// What a test of a scan run needs: a drive root of its own, SANE's test devices (and the file
// reader device pnm, which scans /tmp/input.ppm), a user configuration folder of its own, and
// reading the exchange folder afterwards.

#include "DriveRoot.h"
#include "SaneTestConfig.h"
#include "VevuduExchange.h"
#include "cIniOperation.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// ScanState values as the file holds them.
inline constexpr vevudu::exchange::ScanState kFailed{-1}, kReady{2};

class ScanRunFixture : public ::testing::Test {
protected:
    static constexpr const char* kPnmInput = "/tmp/input.ppm";

    void SetUp() override {
        ASSERT_TRUE(m_sane.isValid());
        ASSERT_TRUE(m_config.isValid());
        m_oldConfigHome = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
    }
    void TearDown() override {
        qputenv("XDG_CONFIG_HOME", m_oldConfigHome);
        QFile::remove(QString::fromLatin1(kPnmInput));
    }

    // A "/scan" command line with these words after the caller marker.
    static QString scanLine(const QString& words) {
        return QStringLiteral("/scan ") + vevudu::exchange::kCallerMarker + u' ' + words;
    }

    QString folder() const { return m_drive.path() + u'/' + vevudu::exchange::kFolder; }
    QString inFolder(const QString& name) const { return folder() + u'/' + name; }

    // A key of [SCANSTAT] as the file holds it ("" when missing).
    QString key(const QString& name) const {
        cIniOperation ini;
        ini.path(inFolder(vevudu::exchange::kFile));
        return ini.ReadIni(vevudu::exchange::kSection, name);
    }
    vevudu::exchange::ScanStatus status() const {
        return {vevudu::exchange::ScanState(key(vevudu::exchange::kScanState).toInt()),
                key(vevudu::exchange::kTstat).toInt(), key(vevudu::exchange::kPageCount).toInt()};
    }
    void setKey(const QString& name, const QString& value) {
        QDir().mkpath(folder());
        cIniOperation ini;
        ini.path(inFolder(vevudu::exchange::kFile));
        ASSERT_TRUE(ini.WriteIni(vevudu::exchange::kSection, name, value));
    }

    // The page the file reader device scans: white, 600 x 800, with `code` (a picture of a QR code
    // made with qrencode) printed three times its size; a null code leaves the page blank.
    static void putPnmPage(const QImage& code) {
        QImage page(600, 800, QImage::Format_RGB32);
        page.fill(Qt::white);
        if (!code.isNull()) {
            QPainter painter(&page);
            painter.drawImage(QPoint(150, 300), code.scaled(code.size() * 3));
        }
        ASSERT_TRUE(page.save(QString::fromLatin1(kPnmInput), "PPM"));
        QFile::setPermissions(QString::fromLatin1(kPnmInput),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }

    DriveRoot m_drive;
    SaneTestConfig m_sane;
    QTemporaryDir m_config;
    QByteArray m_oldConfigHome;
};
