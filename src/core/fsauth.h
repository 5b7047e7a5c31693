#pragma once

#include <QMetaType>
#include <QString>
#include <QVariantMap>

// A cashier's credentials and the client id the server expects.
class FsAuth {
public:
    FsAuth() = default;
    explicit FsAuth(const QVariantMap& map);
    // Decodes the machine-bound text made by encode(); any failure gives an empty record.
    explicit FsAuth(const QString& encoded);

    QString cashier() const { return cashier_; }
    QString password() const { return password_; }
    QString client() const { return client_; }
    void setCashier(const QString& cashier) { cashier_ = cashier; }
    void setPassword(const QString& password) { password_ = password; }
    void setClient(const QString& client) { client_ = client; }

    bool isValid() const;
    // False when a field holds the separator of encode()'s text ("#!#"): such a record would
    // not read back, so it is not to be saved.
    bool canBeStored() const;
    QVariantMap toMap() const;
    // Base64 of the VMPC cipher text of "cashier#!#password#!#client", keyed by this
    // machine's hardware hash: readable back only here.
    QString encode() const;

    void swap(FsAuth& other) noexcept;

    bool operator==(const FsAuth& other) const;
    bool operator!=(const FsAuth& other) const { return !(*this == other); }

private:
    QString cashier_;
    QString password_;
    QString client_;
};

Q_DECLARE_METATYPE(FsAuth)
