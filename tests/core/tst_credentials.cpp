/*
 * Checks that credentials survive the settings file: the enciphered text that encode() makes, the
 * current entry and the list that PvConfig keeps, and what is read back from damaged or foreign
 * text. Each run gets its own temporary folder and default file name, so the many short-lived
 * PvConfig objects in a test all work on the same file. encodeWithHash() builds the stored text
 * separately, both to check encode() and to make text that belongs to another machine.
 */
#include "auxkitcore.h"
#include "makeauth.h"
#include "auxkitcrypto.h"
#include "fsauth.h"
#include "pvconfig.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The tests read and overwrite raw values under these names, so they must match the ones PvConfig
// uses.
const QString Group = QStringLiteral("UTILS");
const QString AuthKey = QStringLiteral("auth");
const QString AuthListKey = QStringLiteral("authlist");

// The stored text as any reader of the settings file must be able to produce it: the hash is
// halved into key and vector, each doubled up to at least 64 bytes, the UTF-8 of
// "cashier#!#password#!#client" enciphered and written as padded Base64.
QString encodeWithHash(
    const QByteArray& hash, const QString& cashier, const QString& password, const QString& client)
{
    // A 32-byte hash gives two halves of 16 bytes, each doubled twice: 16, 32, 64. The hash needs
    // at least two bytes, because an empty half would never grow and its loop would not end.
    QByteArray key = hash.left(hash.size() / 2);
    QByteArray iv = hash.mid(hash.size() / 2);
    while (key.size() < 64)
        key += key;
    while (iv.size() < 64)
        iv += iv;
    const QByteArray plain
        = (cashier + QStringLiteral("#!#") + password + QStringLiteral("#!#") + client).toUtf8();
    // Base64 is plain ASCII, so the Latin-1 conversion loses nothing.
    return QString::fromLatin1(auxkit::VMPC()(key, iv, plain).toBase64());
}

} // namespace

// Lets QCOMPARE print credentials when a comparison fails. Qt Test frees the text with delete[],
// hence the qstrdup() copy.
char* toString(const FsAuth& a)
{
    return qstrdup(
        QStringLiteral("[%1|%2|%3]").arg(a.cashier(), a.password(), a.client()).toUtf8().constData());
}

class tst_Credentials : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void noSettingsFile();
    void encodedText_data();
    void encodedText();
    void roundTrip_data();
    void roundTrip();
    void unreadableText_data();
    void unreadableText();
    void sameCredentialsTwice();
    void fileHoldsNoPlainText();

private:
    // Makes a new object for each call, so the test sees the stored text and not the state of an
    // object it already holds. A missing key reads as an empty text.
    QString rawValue(const QString& key) const { return PvConfig().value(Group, key, QString()).toString(); }

    std::unique_ptr<QTemporaryDir> dir;
    QString fileName;
};

void tst_Credentials::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // The .config folder is not created here, so the first save has to make it.
    fileName = dir->filePath(QStringLiteral(".config/pv.conf"));
    PvConfig::setDefaultFileName(fileName);
}

void tst_Credentials::cleanup()
{
    // The default name is dropped before the folder, so it never points into a deleted folder.
    PvConfig::setDefaultFileName(QString());
    dir.reset();
}

void tst_Credentials::noSettingsFile()
{
    const PvConfig config;
    QCOMPARE(config.auth(), FsAuth());
    QVERIFY(config.authList().isEmpty());
    // Reading alone must not create the file.
    QVERIFY(!QFile::exists(fileName));
}

void tst_Credentials::encodedText_data()
{
    QTest::addColumn<QString>("cashier");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("client");

    QTest::newRow("latin") << QStringLiteral("+79991234567") << QStringLiteral("secret")
                           << QStringLiteral("client-1");
    QTest::newRow("cyrillic") << QStringLiteral("Кассир Иванова") << QStringLiteral("пароль№1")
                              << QStringLiteral("клиент");
    QTest::newRow("all empty") << QString() << QString() << QString();
    // 300 one-byte and 200 two-byte characters, two separators of 3 bytes and one more byte make
    // 707 bytes to encipher.
    QTest::newRow("longer than the keystream period of a doubled key")
        << QString(300, QLatin1Char('x')) << QString(200, QChar(0x0416)) << QStringLiteral("c");
}

void tst_Credentials::encodedText()
{
    QFETCH(QString, cashier);
    QFETCH(QString, password);
    QFETCH(QString, client);

    const QString encoded = makeAuth(cashier, password, client).encode();
    // The expected text depends on this machine's hash, so it is computed here and cannot be a
    // constant.
    QCOMPARE(encoded, encodeWithHash(auxkit::SysUtils::hardwareHash(), cashier, password, client));
    // Base64 never holds the list separator, so stored texts cannot break the list apart.
    QVERIFY(!encoded.contains(QLatin1Char('#')));
    QVERIFY(!encoded.contains(QLatin1Char('!')));
    QCOMPARE(FsAuth(encoded), makeAuth(cashier, password, client));
}

void tst_Credentials::roundTrip_data()
{
    // "saved" is what is written, "current" what auth() must then return, and "listed" whether
    // authList() must show it.
    QTest::addColumn<FsAuth>("saved");
    QTest::addColumn<FsAuth>("current");
    QTest::addColumn<bool>("listed");

    const FsAuth cyrillic = makeAuth(QStringLiteral("+7 (999) 123-45-67"),
        QStringLiteral("Пароль: «ёлка» & <tag> %20 ; = \\ \" '"), QStringLiteral("клиент/№1"));
    QTest::newRow("cyrillic and symbols") << cyrillic << cyrillic << true;
    const FsAuth blanks
        = makeAuth(QStringLiteral("  кассир "), QStringLiteral(" "), QStringLiteral("\tid\t"));
    QTest::newRow("blanks kept") << blanks << blanks << true;
    // The client id is the start of a separator: the joined text ends in "#!##!", which still
    // splits into three parts, the last being "#!".
    const FsAuth astral = makeAuth(
        QStringLiteral("кассир"), QString::fromUtf8("\xF0\x9F\x94\x91 ключ"), QStringLiteral("#!"));
    QTest::newRow("four-byte characters") << astral << astral << true;
    const FsAuth noClient = makeAuth(QStringLiteral("+79990001122"), QStringLiteral("secret"), QString());
    // Without a client id the credentials still work as the current ones but are left out of the
    // list.
    QTest::newRow("empty client id") << noClient << noClient << false;
    QTest::newRow("all empty") << FsAuth() << FsAuth() << false;
    // The separator inside a value splits the text into more than three parts, so it reads
    // back as nothing at all.
    QTest::newRow("separator in password")
        << makeAuth(QStringLiteral("a"), QStringLiteral("x#!#y"), QStringLiteral("c")) << FsAuth() << false;
    // "#!##!#b#!#c" splits into four parts: two empty ones, "b" and "c".
    QTest::newRow("separator in cashier")
        << makeAuth(QStringLiteral("#!#"), QStringLiteral("b"), QStringLiteral("c")) << FsAuth() << false;
}

void tst_Credentials::roundTrip()
{
    QFETCH(FsAuth, saved);
    QFETCH(FsAuth, current);
    QFETCH(bool, listed);

    // The temporary object is gone at the end of this statement, so the checks below read through
    // a new one.
    PvConfig().setAuth(saved);

    const PvConfig config;
    QCOMPARE(config.auth(), current);
    const QList<FsAuth> list = config.authList();
    QCOMPARE(list, listed ? QList<FsAuth> { saved } : QList<FsAuth> {});
    // Stored even when it cannot be listed: the text is there, one entry beside the empty one.
    QCOMPARE(rawValue(AuthKey), saved.encode());
    QCOMPARE(rawValue(AuthListKey).split(QStringLiteral("#!#")).size(), 2);
}

void tst_Credentials::unreadableText_data()
{
    QTest::addColumn<QString>("stored");

    // The same credentials enciphered under another machine's hash.
    const QByteArray otherHash = QCryptographicHash::hash("another machine", QCryptographicHash::Sha256);
    // Were the two hashes equal, the row would hold readable text and test nothing.
    QVERIFY(otherHash != auxkit::SysUtils::hardwareHash());
    QTest::newRow("another machine") << encodeWithHash(
        otherHash, QStringLiteral("+79991234567"), QStringLiteral("secret"), QStringLiteral("client-1"));

    // Cut inside the password: what deciphers is a prefix with one separator only.
    const QString good
        = makeAuth(QStringLiteral("+79991234567"), QStringLiteral("secret-password"), QStringLiteral("c"))
              .encode();
    // 20 Base64 characters carry 15 bytes: the 12 of the telephone and the 3 of the separator.
    // That splits into two parts, not three.
    QTest::newRow("truncated") << good.left(20);
    QTest::newRow("not base64") << QStringLiteral("*** не Base64 ***");
    QTest::newRow("base64 of nothing") << QStringLiteral("====");
}

void tst_Credentials::unreadableText()
{
    QFETCH(QString, stored);

    const FsAuth mine = makeAuth(QStringLiteral("mine"), QStringLiteral("pw"), QStringLiteral("id"));
    // Saved properly first, then both keys are overwritten with the bad text through the plain
    // setValue(), which takes any text.
    PvConfig().setAuth(mine);
    {
        PvConfig config;
        config.setValue(Group, AuthKey, stored);
        // The unreadable entry stands between a good one and an empty one: it must be skipped
        // without losing its neighbour.
        config.setValue(
            Group, AuthListKey, QStringList { mine.encode(), stored, QString() }.join(QStringLiteral("#!#")));
    }

    const PvConfig config;
    QCOMPARE(config.auth(), FsAuth());
    QCOMPARE(config.authList(), QList<FsAuth> { mine });
}

void tst_Credentials::sameCredentialsTwice()
{
    const FsAuth a = makeAuth(QStringLiteral("Кассир"), QStringLiteral("пароль"), QStringLiteral("id"));
    // Differs from a in the client id alone, which is enough to make it a separate entry.
    const FsAuth b = makeAuth(QStringLiteral("Кассир"), QStringLiteral("пароль"), QStringLiteral("id2"));

    PvConfig().setAuth(a);
    const QString first = rawValue(AuthKey);
    PvConfig().setAuth(a);
    // The same credentials must encipher to the same text, so nothing random or time-dependent may
    // enter the encoding.
    QCOMPARE(rawValue(AuthKey), first);
    QCOMPARE(PvConfig().authList(), QList<FsAuth> { a });

    PvConfig().setAuth(b);
    PvConfig().setAuth(a);
    const PvConfig config;
    // Saving a again makes it current although its list entry already existed.
    QCOMPARE(config.auth(), a);
    const QList<FsAuth> list = config.authList();
    QCOMPARE(list.size(), 2);
    // The order is left open: the entries are stored enciphered, and that text changes with the
    // machine's hash.
    QVERIFY(list.contains(a));
    QVERIFY(list.contains(b));
    // a, b and the empty entry of the first read.
    QCOMPARE(rawValue(AuthListKey).split(QStringLiteral("#!#")).size(), 3);
}

void tst_Credentials::fileHoldsNoPlainText()
{
    // The last two are of the kind that authList() leaves out, yet they are stored too, so their
    // text must not show either.
    const QList<FsAuth> saved {
        makeAuth(
            QStringLiteral("+79991234567"), QStringLiteral("Sup3r-Secret"), QStringLiteral("client-0042")),
        makeAuth(QStringLiteral("Иванова"), QStringLiteral("пароль-кассира"), QStringLiteral("ключ-клиента")),
        makeAuth(
            QStringLiteral("kassir"), QStringLiteral("pw#!#with separator"), QStringLiteral("no-list-id")),
        makeAuth(QStringLiteral("nobody-listed"), QStringLiteral("lonely-password"), QString()),
    };
    for (const FsAuth& auth : saved)
        PvConfig().setAuth(auth);

    QFile file(fileName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(!bytes.isEmpty());
    for (const FsAuth& auth : saved) {
        for (const QString& plain : { auth.cashier(), auth.password(), auth.client() }) {
            // An empty text is found in any file, so checking it would always fail.
            if (plain.isEmpty())
                continue;
            QVERIFY2(!bytes.contains(plain.toUtf8()), qPrintable(plain));
            // Nor in another letter case.
            QVERIFY2(!QString::fromUtf8(bytes).contains(plain, Qt::CaseInsensitive), qPrintable(plain));
        }
    }
}

// Runs with a QCoreApplication only, so no display is needed.
QTEST_GUILESS_MAIN(tst_Credentials)
#include "tst_credentials.moc"
