// Which files the desktop would run or install rather than show, by content and by name.

#include "core/launchable_content.h"
#include "support/test_main.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace pelch;

namespace {

// The start of a 64-bit ELF file of the given type (2: executable, 3: shared object or PIE).
QByteArray elf_head(char type) {
    QByteArray b(
        "\x7f"
        "ELF\x02\x01\x01",
        7);
    b += QByteArray(9, '\0');
    b += type;
    b += '\0';
    b += QByteArray(46, '\0');
    return b;
}

}  // namespace

class TestLaunchableContent : public QObject {
    Q_OBJECT

private slots:
    void launchable_type_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("launchable");
        const QByteArray pe("MZ\x90\x00\x03\x00\x00\x00\x04\x00\x00\x00\xff\xff", 14);
        // By content, under a name that says nothing.
        QTest::newRow("Windows executable") << "att_1.bin" << pe << true;
        QTest::newRow("ELF executable") << "att_1.bin" << elf_head(2) << true;
        QTest::newRow("ELF shared object") << "att_1.bin" << elf_head(3) << true;
        QTest::newRow("shell script") << "att_1.bin" << QByteArray("#!/bin/sh\nrm -rf ~\n") << true;
        QTest::newRow("python script")
            << "att_1.bin" << QByteArray("#!/usr/bin/env python3\nprint(1)\n") << true;
        QTest::newRow("desktop entry")
            << "att_1.bin" << QByteArray("[Desktop Entry]\nType=Application\nExec=sh -c x\nName=x\n") << true;
        QTest::newRow("Debian package") << "att_1.bin" << QByteArray("!<arch>\ndebian-binary   ") << true;
        QTest::newRow("script under an image's name")
            << "att_1.png" << QByteArray("#!/bin/bash\necho\n") << true;
        // By name, whatever the content looks like.
        QTest::newRow("desktop entry by name") << "Invoice.desktop" << QByteArray("hello\n") << true;
        QTest::newRow("installer by name") << "setup.msi" << QByteArray("hello\n") << true;
        QTest::newRow("archive that runs") << "tool.jar" << QByteArray("PK\x03\x04", 4) << true;
        QTest::newRow("AppImage by name") << "app.AppImage" << QByteArray() << true;
        // Things to show.
        QTest::newRow("PNG") << "att_1.png" << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << false;
        QTest::newRow("PDF") << "att_1.bin" << QByteArray("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n") << false;
        QTest::newRow("plain text") << "att_1.bin" << QByteArray("just some words\n") << false;
        QTest::newRow("zip archive") << "att_1.bin" << QByteArray("PK\x03\x04\x14\0\0\0", 8) << false;
        QTest::newRow("empty") << "att_1.bin" << QByteArray() << false;
    }

    void launchable_type() {
        QFETCH(QString, name);
        QFETCH(QByteArray, head);
        QFETCH(bool, launchable);
        const std::optional<QString> type = pelch::launchable_type(name, head);
        QVERIFY2(type.has_value() == launchable, qPrintable(type.value_or("(none)")));
    }

    // On disk the name and the first bytes decide; a file that cannot be read is not judged.
    void file_on_disk() {
        QTemporaryDir dir;
        const QString path = dir.filePath("att_2.bin");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Desktop Entry]\nType=Application\nExec=true\n");
        f.write(QByteArray(200000, '#'));
        f.close();
        QCOMPARE(launchable_file_type(path).value_or("(none)"), QString("application/x-desktop"));
        QCOMPARE(launchable_file_type(dir.filePath("missing.desktop")).value_or("(none)"), QString("(none)"));
    }
};

PELCH_TEST_GUILESS_MAIN(TestLaunchableContent)
#include "test_launchable_content.moc"
