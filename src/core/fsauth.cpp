/*
 * Holds a cashier's credentials as one value and converts them to and from a map or a single
 * encoded string. encode() joins the three fields, enciphers them and writes Base64; the
 * constructor from a string undoes these steps in reverse. Both take their key from the hardware
 * hash, so a string reads back only where that hash is the same.
 */
#include "fsauth.h"

#include "auxkitcore.h"
#include "auxkitcrypto.h"

#include <utility>

namespace {

const QString CashierKey = QStringLiteral("cashier");
const QString PasswordKey = QStringLiteral("password");
const QString ClientKey = QStringLiteral("client");
const QString Separator = QStringLiteral("#!#");

struct KeyMaterial {
    QByteArray key;
    QByteArray iv;
};

// Formed afresh from the hardware hash every time, never stored: the first half of the hash
// is the key and the second the initialisation vector, each doubled until 64 bytes long.
KeyMaterial keyMaterial()
{
    const QByteArray hash = auxkit::SysUtils::hardwareHash();
    const int half = hash.size() / 2;
    KeyMaterial m { hash.left(half), hash.mid(half) };
    for (QByteArray* part : { &m.key, &m.iv }) {
        // Doubling stops at 64 or the first size past it: a half of 16 bytes goes to 32 and 64,
        // one of 10 to 20, 40 and 80. An empty half is left alone, as doubling it would never end.
        while (!part->isEmpty() && part->size() < 64)
            part->append(*part);
    }
    return m;
}

QByteArray cipher(const QByteArray& data)
{
    const KeyMaterial m = keyMaterial();
    // VMPC is a stream cipher, so this one call serves for both enciphering and deciphering.
    return auxkit::VMPC()(m.key, m.iv, data);
}

} // namespace

FsAuth::FsAuth(const QVariantMap& map)
    : cashier_(map.value(CashierKey).toString())
    , password_(map.value(PasswordKey).toString())
    , client_(map.value(ClientKey).toString())
{
}

FsAuth::FsAuth(const QString& encoded)
{
    const QByteArray plain = cipher(QByteArray::fromBase64(encoded.toLatin1()));
    // Read up to the first zero byte, as a C string would be.
    const QString text = QString::fromUtf8(
        plain.constData(), static_cast<int>(qstrnlen(plain.constData(), static_cast<uint>(plain.size()))));
    const QStringList parts = text.split(Separator, Qt::KeepEmptyParts, Qt::CaseSensitive);
    // Any other number of parts leaves all three fields empty, and isValid() then says false.
    if (parts.size() != 3)
        return;
    cashier_ = parts.at(0);
    password_ = parts.at(1);
    client_ = parts.at(2);
}

bool FsAuth::isValid() const
{
    return !cashier_.isEmpty() && !password_.isEmpty() && !client_.isEmpty();
}

bool FsAuth::canBeStored() const
{
    // A separator inside a field would break decoding: the password "a#!#b" makes four parts
    // instead of three. encode() does not test for this, so ask here first.
    return !cashier_.contains(Separator) && !password_.contains(Separator) && !client_.contains(Separator);
}

QVariantMap FsAuth::toMap() const
{
    return { { CashierKey, cashier_ }, { PasswordKey, password_ }, { ClientKey, client_ } };
}

QString FsAuth::encode() const
{
    const QByteArray plain = (cashier_ + Separator + password_ + Separator + client_).toUtf8();
    return QString::fromLatin1(cipher(plain).toBase64());
}

void FsAuth::swap(FsAuth& other) noexcept
{
    cashier_.swap(other.cashier_);
    password_.swap(other.password_);
    client_.swap(other.client_);
}

bool FsAuth::operator==(const FsAuth& other) const
{
    return cashier_ == other.cashier_ && password_ == other.password_ && client_ == other.client_;
}
