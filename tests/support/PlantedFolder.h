#pragma once
// A folder owned by a real unprivileged user (see LocalUser), beside files of root that must stay
// as they are, for tests that show that nothing the user plants in the folder (a symbolic link, a
// hard link) makes a root process read or change anything outside it.
//
// The files outside, made by setUp:
//   "profile"      a root shell start-up file, 0644
//   "shadow"       a root:shadow file, 0640
//   "root-only"    a root file no one else may read, 0600
//   "open"         a root file anyone may write, 0666 (the one a user may hard-link to where the
//                  system protects hard links)
//   "root-folder"  an empty folder of root's
// Further files may be placed with placeOutside. expectOutsideUnchanged checks them all.

#include "LocalUser.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

class PlantedFolder {
public:
    // Makes the user, the files outside and the user's folder `name` (0700). False, with nothing
    // made, when this process is not root.
    bool setUp(const QString& name = QStringLiteral("exchange")) {
        const auto user = LocalUser::make(QStringLiteral("orvane-planter"));
        if (!user) return false;
        m_user = *user;
        m_name = name;
        EXPECT_EQ(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
        const group* shadow = ::getgrnam("shadow");
        placeOutside("profile", "# root's shell start-up file\nexport PATH=/usr/bin\n", 0644);
        placeOutside("shadow", "root:*:19000:0:99999:7:::\n", 0640, shadow ? shadow->gr_gid : 42);
        placeOutside("root-only", "root's secret\n", 0600);
        placeOutside("open", "anyone may write this\n", 0666);
        EXPECT_TRUE(QDir().mkdir(outside("root-folder")));
        EXPECT_TRUE(QDir().mkpath(folder()));
        EXPECT_EQ(::chown(QFile::encodeName(folder()).constData(), m_user.uid, m_user.gid), 0);
        EXPECT_EQ(::chmod(QFile::encodeName(folder()).constData(), 0700), 0);
        return true;
    }

    const LocalUser& user() const { return m_user; }
    // The folder that holds the user's folder and the files outside (root's, 0755).
    QString base() const { return m_dir.path(); }
    QString folder() const { return m_dir.filePath(m_name); }
    QString inFolder(const QString& name) const { return folder() + u'/' + name; }
    QString outside(const QString& name) const { return m_dir.filePath(name); }

    void placeOutside(const QString& name, const QByteArray& bytes, mode_t mode, gid_t group = 0) {
        const QString path = outside(name);
        writeFile(path, bytes);
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 0, group), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        m_kept.append({path, bytes, statOf(path)});
    }

    // The user puts a symbolic link `name` in its folder that leads to the file outside.
    bool plantSymlink(const QString& name, const QString& target) const {
        static const ChildTask plant = ChildTask::of([](const QStringList& a) {
            return ::symlink(QFile::encodeName(a[0]).constData(), QFile::encodeName(a[1]).constData()) == 0;
        });
        return m_user.run(plant, {outside(target), inFolder(name)});
    }

    // The user gives the file outside the second name `name` in its folder. False where the system
    // does not let the user link that file (protected hard links: only files it may write).
    bool plantHardLink(const QString& name, const QString& target) const {
        static const ChildTask plant = ChildTask::of([](const QStringList& a) {
            return ::link(QFile::encodeName(a[0]).constData(), QFile::encodeName(a[1]).constData()) == 0;
        });
        return m_user.run(plant, {outside(target), inFolder(name)});
    }

    void expectOutsideUnchanged() const {
        for (const Kept& k : m_kept) {
            EXPECT_EQ(bytesOf(k.path), k.bytes) << k.path.toStdString();
            const struct stat st = statOf(k.path);
            EXPECT_EQ(st.st_uid, k.st.st_uid) << k.path.toStdString();
            EXPECT_EQ(st.st_gid, k.st.st_gid) << k.path.toStdString();
            EXPECT_EQ(st.st_mode, k.st.st_mode) << k.path.toStdString();
            EXPECT_EQ(st.st_ino, k.st.st_ino) << k.path.toStdString();
        }
        EXPECT_TRUE(QDir(outside("root-folder")).isEmpty());
    }

private:
    struct Kept {
        QString path;
        QByteArray bytes;
        struct stat st;
    };
    LocalUser m_user;
    QString m_name;
    QTemporaryDir m_dir{
        QStringLiteral("/tmp/planted-XXXXXX")}; // reachable by the user wherever TMPDIR points
    QList<Kept> m_kept;
};
