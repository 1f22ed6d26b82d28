// The self-update's plain logic: version order, the installed-version file, report arithmetic, the
// signature check and the program lookup.
#include "support/stand_in.h"
#include "support/test_main.h"
#include "support/test_support.h"
#include "update/progress_display.h"
#include "update/update_signature.h"
#include "update/updater.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/evp.h>

#include <memory>

using namespace pelch;
using namespace pelch::updater;

namespace {

// Runs the updater's functions on fixed inputs and compares their results. Slots ending in _data
// fill a table, and Qt Test calls the slot of the matching name once per row, where QFETCH picks
// up the columns. The signature slot stores no test vectors: it makes fresh key pairs, signs with
// OpenSSL directly and hands the raw public bytes to the code under test. Slots that touch the
// version file create a TempHome first, since the state paths resolve below the current home
// folder.
struct KeyPair {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};
    QByteArray public_raw;
};

KeyPair make_key() {
    KeyPair k;
    k.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    size_t len = 32;
    k.public_raw.resize(32);
    // len is the buffer's capacity on entry. The call writes straight into public_raw, so the
    // array must already have its 32 bytes, the size of a raw Ed25519 public key.
    EVP_PKEY_get_raw_public_key(k.key.get(), reinterpret_cast<unsigned char*>(k.public_raw.data()), &len);
    return k;
}

// Signs all of data in one call, as OpenSSL requires for Ed25519, which has no update steps. Empty
// data is allowed and gives an ordinary 64-byte signature.
QByteArray sign(const KeyPair& k, const QByteArray& data) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    QByteArray sig(64, '\0');
    size_t len = 64;
    // The digest argument stays null because Ed25519 does its own hashing; naming a digest would
    // make the initialization fail.
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, k.key.get());
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(data.constData()),
                   static_cast<size_t>(data.size()));
    return sig;
}

bool valid(const QByteArray& key, const QByteArray& data, const QByteArray& sig) {
    static const uchar nothing = 0;
    const uchar* p = data.isEmpty() ? &nothing : reinterpret_cast<const uchar*>(data.constData());
    return signature_is_valid(key, p, data.size(), sig);
}

}  // namespace

class TestUpdater : public QObject {
    Q_OBJECT

private slots:
    void version_order_data() {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("local");
        QTest::addColumn<bool>("newer");
        // Versions compare as text: the first difference is '1' against '9' in the third
        // character, so 0.10.0 sorts below 0.9.0.
        QTest::newRow("0.10.0 after 0.9.0 is text, not newer") << "0.10.0"
                                                               << "0.9.0" << false;
        QTest::newRow("1.2.2 is newer than 1.2.10") << "1.2.2"
                                                    << "1.2.10" << true;
        QTest::newRow("1.0 over the default 0.0.0") << "1.0"
                                                    << "0.0.0" << true;
        QTest::newRow("0.1 over the default 0.0.0") << "0.1"
                                                    << "0.0.0" << true;
        QTest::newRow("the same") << "1.2.3"
                                  << "1.2.3" << false;
        QTest::newRow("a beginning is smaller") << "1.0"
                                                << "1.0.0" << false;
        QTest::newRow("longer with the same beginning") << "1.0.0"
                                                        << "1.0" << true;
        // The empty local text is what get_local_version returns for an empty file, as opposed to
        // the 0.0.0 it returns for a missing one.
        QTest::newRow("anything over an empty version file") << "0"
                                                             << "" << true;
        QTest::newRow("older") << "0.9"
                               << "1.0" << false;
        // Code points, not UTF-16 units: U+1F600 (a surrogate pair, D83D...) sorts above U+FF01.
        QTest::newRow("beyond the BMP")
            << QString::fromUcs4(U"1\U0001F600") << QString::fromUcs4(U"1\uFF01") << true;
        // The reverse pair. Comparing UTF-16 units would put FF01 above D83D and answer true here.
        QTest::newRow("BMP below beyond")
            << QString::fromUcs4(U"1\uFF01") << QString::fromUcs4(U"1\U0001F600") << false;
    }

    void version_order() {
        QFETCH(QString, remote);
        QFETCH(QString, local);
        QFETCH(bool, newer);
        QCOMPARE(version_is_newer(remote, local), newer);
    }

    void local_version_data() {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("version");
        QTest::newRow("no file") << false << QByteArray() << "0.0.0";
        QTest::newRow("empty file") << true << QByteArray() << "";
        QTest::newRow("stripped") << true << QByteArray(" \t1.2.3\r\n") << "1.2.3";
        QTest::newRow("UTF-8") << true << QByteArray("1.0-\xc3\xa9") << QString::fromUtf8("1.0-\xc3\xa9");
        // The byte ff never occurs in UTF-8. The whole content is then given up for the default,
        // not cut down to the readable 1.0.
        QTest::newRow("not UTF-8") << true << QByteArray("1.0\xff") << "0.0.0";
    }

    void local_version() {
        QFETCH(bool, exists);
        QFETCH(QByteArray, content);
        QFETCH(QString, version);
        test::TempHome home;
        if (exists) {
            QVERIFY(QDir().mkpath(local_state_dir()));
            // f is destroyed at the end of this block, which flushes and closes it before
            // get_local_version reads the file.
            QFile f(version_file());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        QCOMPARE(get_local_version(), version);
    }

    // Written exactly (no line break), under the home folder, replacing what was there, and read back.
    void save_version_writes_exactly() {
        test::TempHome home;
        QCOMPARE(version_file(), home.path() + "/.local/share/pelch_client/version.txt");
        // Longer than the text saved next (19 bytes against 6), so a write that failed to truncate
        // would leave a visible tail.
        save_version("2.0.0-long-previous");
        save_version(QString::fromUtf8("2.1-\xc3\xa9"));
        QFile f(version_file());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("2.1-\xc3\xa9"));
        QCOMPARE(get_local_version(), QString::fromUtf8("2.1-\xc3\xa9"));
        // Nothing left over from the write through a temporary name.
        QCOMPARE(QDir(local_state_dir()).entryList(QDir::Files), QStringList{"version.txt"});
    }

    void save_version_failure_throws() {
        test::TempHome home;
        // A file where the state folder should be.
        QVERIFY(QDir().mkpath(home.path() + "/.local/share"));
        // Occupying the folder's path with a file makes the save fail even for root, which taking
        // away permissions would not.
        QFile blocker(local_state_dir());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, save_version("1.0"));
    }

    void report_figures_data() {
        QTest::addColumn<qint64>("downloaded");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("percent");
        QTest::addColumn<QString>("mb");
        QTest::addColumn<QString>("total_mb");
        // Percent is cut down, not rounded: 6553600 / 1000000 is 6.55 and gives 6. Megabytes are
        // units of 1048576 bytes rounded to one decimal: 65536 bytes are 0.0625 and give 0.1, a
        // million bytes are 0.95 and give 1.0.
        QTest::newRow("first chunk of a million") << qint64(65536) << qint64(1000000) << 6 << "0.1"
                                                  << "1.0";
        // 99.9999 stays 99, so 100 is not shown while a byte is still to come, though both
        // megabyte texts already read 1.0.
        QTest::newRow("one short of the end") << qint64(999999) << qint64(1000000) << 99 << "1.0"
                                              << "1.0";
        QTest::newRow("everything") << qint64(1000000) << qint64(1000000) << 100 << "1.0"
                                    << "1.0";
        QTest::newRow("half of three MB") << qint64(1572864) << qint64(3145728) << 50 << "1.5"
                                          << "3.0";
        // The leading qint64 makes the whole product 64-bit; 3 * 1024 * 1048576 is 3221225472, too
        // large for an int.
        QTest::newRow("beyond 32 bits")
            << qint64(3) * 1024 * 1048576 << qint64(6) * 1024 * 1048576 << 50 << "3072.0"
            << "6144.0";
    }

    void report_figures() {
        QFETCH(qint64, downloaded);
        QFETCH(qint64, total);
        QFETCH(int, percent);
        QFETCH(QString, mb);
        QFETCH(QString, total_mb);
        const UpdateProgress p{downloaded, total, kProgressText};
        QCOMPARE(progress_percent(p), percent);
        QCOMPARE(megabytes(downloaded), mb);
        QCOMPARE(megabytes(total), total_mb);
    }

    void public_key_text_data() {
        QTest::addColumn<QString>("hex");
        QTest::addColumn<bool>("accepted");
        const QString good = QString("0123456789abcdef").repeated(4);
        QTest::newRow("64 digits") << good << true;
        QTest::newRow("upper case") << good.toUpper() << true;
        QTest::newRow("empty: no key") << QString() << false;
        QTest::newRow("one short") << good.left(63) << false;
        QTest::newRow("one more") << good + "0" << false;
        QTest::newRow("not hex") << good.left(63) + "g" << false;
        // 31 + 1 + 32 characters make 64 again, so the length does not give it away.
        // QByteArray::fromHex alone skips characters that are not hex, so the blank needs a check
        // of its own.
        QTest::newRow("blank inside") << good.left(31) + " " + good.left(32) << false;
    }

    void public_key_text() {
        QFETCH(QString, hex);
        QFETCH(bool, accepted);
        const std::optional<QByteArray> key = parse_public_key(hex);
        QCOMPARE(key.has_value(), accepted);
        if (accepted) QCOMPARE(key->toHex(), hex.toLatin1().toLower());
    }

    void signature_check() {
        const KeyPair k = make_key();
        const KeyPair other = make_key();
        const QByteArray data = QByteArray("#!/bin/sh\necho new\n") + QByteArray(100000, 'x');
        const QByteArray sig = sign(k, data);
        QVERIFY(valid(k.public_raw, data, sig));

        QByteArray tampered = data;
        // Index 50000 lies in the run of x that follows the 19-byte script text, so the byte
        // really changes while the length stays the same.
        tampered[50000] = 'y';
        QVERIFY(!valid(k.public_raw, tampered, sig));
        QVERIFY(!valid(k.public_raw, data + "z", sig));
        QVERIFY(!valid(other.public_raw, data, sig));
        QByteArray flipped = sig;
        // Flipping a bit always changes the byte. Writing a fixed value could match by chance, as
        // the keys, and with them the signatures, are new on each run.
        flipped[10] = static_cast<char>(flipped[10] ^ 1);
        QVERIFY(!valid(k.public_raw, data, flipped));
        // A signature that is not 64 bytes long or a key that is not 32 is answered with false:
        // 63, 65 and 0 bytes here, then a 31-byte key.
        QVERIFY(!valid(k.public_raw, data, sig.left(63)));
        QVERIFY(!valid(k.public_raw, data, sig + '\0'));
        QVERIFY(!valid(k.public_raw, data, QByteArray()));
        QVERIFY(!valid(k.public_raw.left(31), data, sig));
        // The empty file has signatures too.
        QVERIFY(valid(k.public_raw, QByteArray(), sign(k, QByteArray())));

        // A download is checked with its announced version: the signature covers the version text, a
        // line feed and the file's SHA-256 in lowercase hex.
        QTemporaryDir dir;
        const QString path = dir.filePath("pelch_client.new");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
        f.close();
        const QByteArray pair = "2.0\n" + QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
        QCOMPARE(signed_update_bytes("2.0", QCryptographicHash::hash(data, QCryptographicHash::Sha256)),
                 pair);
        const QByteArray pair_sig = sign(k, pair);
        QVERIFY(update_signature_is_valid(k.public_raw, "2.0", path, pair_sig));
        QVERIFY(!update_signature_is_valid(other.public_raw, "2.0", path, pair_sig));
        // A file that cannot be read counts as an invalid signature, not as an exception.
        QVERIFY(!update_signature_is_valid(k.public_raw, "2.0", dir.filePath("missing"), pair_sig));
        // The same executable under another version, or a signature of the executable alone.
        QVERIFY(!update_signature_is_valid(k.public_raw, "2.1", path, pair_sig));
        QVERIFY(!update_signature_is_valid(k.public_raw, "2.0 ", path, pair_sig));
        QVERIFY(!update_signature_is_valid(k.public_raw, "2.0", path, sig));
        // A genuine signature by the right key, but over one line feed more than the exact text.
        QVERIFY(!update_signature_is_valid(k.public_raw, "2.0", path, sign(k, pair + "\n")));
    }

    // Only executable files count, in PATH's order.
    void find_on_path() {
        QTemporaryDir dir;
        const QString a = dir.filePath("a"), b = dir.filePath("b"), c = dir.filePath("c");
        test::write_script(b + "/zenity", "#!/bin/sh\n");
        test::write_script(c + "/zenity", "#!/bin/sh\n");
        // Stands first in PATH, and folders normally carry execute permission, so the lookup has
        // to tell files from folders too. Creating it also creates a, which the next file needs.
        QDir().mkpath(a + "/zenity");  // a folder of that name
        QFile plain(a + "/kdialog");   // not executable
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        test::ScopedEnv path("PATH", (a + ':' + b + ':' + c).toUtf8());
        QCOMPARE(_find_on_path("zenity").value_or("(none)"), b + "/zenity");
        QVERIFY(!_find_on_path("kdialog"));
        // PATH now holds just these three folders, so a bash installed on the system must not be
        // found through some built-in list.
        QVERIFY(!_find_on_path("bash"));
    }
};

PELCH_TEST_GUILESS_MAIN(TestUpdater)
#include "test_updater.moc"
