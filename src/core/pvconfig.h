#pragma once

#include "auxkitcore.h"
#include "fsauth.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

// The program's settings: the last server host, port and credentials, each with the list of
// every value ever saved. Short-lived: make one where it is needed; nothing is cached.
class PvConfig : public auxkit::InitConfig {
public:
    // The file saved to, and the file read until the first save where that one is missing.
    struct Location {
        QString fileName;
        QString carryOverFrom;
    };

    PvConfig();
    explicit PvConfig(const Location& location);
    ~PvConfig() override;

    // The file set below if any, else settingsFileFor() the folder of the executable.
    static QString defaultFileName();
    // "<appDir>/.config/pv.conf" where the folder of the executable is the user's own and that
    // file can really be written; otherwise "pv.conf" in the user's configuration folder (on
    // Linux ~/.config/Orvak/parvelin, on Windows %LOCALAPPDATA%\Orvak\parvelin), as for an
    // installed copy. In the second case a readable "<appDir>/.config/pv.conf" is carried over.
    static Location locationFor(const QString& appDir);
    static QString settingsFileFor(const QString& appDir) { return locationFor(appDir).fileName; }
    // What locationFor() said about where the settings are (moved to the user's folder, a file
    // ignored), since the last call: the program writes it into its log once the log has started.
    static QList<QPair<QtMsgType, QString>> takeLocationNotes();
    // Points every PvConfig made afterwards at another file (a test's temporary folder);
    // an empty name restores the standard place.
    static void setDefaultFileName(const QString& fileName);

    // Hosts are kept without blanks around them; those an older file holds with blanks are read
    // as the same host, once.
    QString host() const;
    quint16 port() const;
    QStringList hostList() const;
    QStringList portList() const;
    void setHost(const QString& host);
    void setPort(quint16 port);

    // Credentials are stored enciphered (FsAuth::encode), never in plain text. A cashier is one
    // entry of the list: saving one whose cashier and client id are stored already replaces
    // that entry (a new password), it does not add a second.
    //
    // Passwords go to the system's secret store (SecretStore) under the saved server and the
    // cashier and client id: once the store has one, the record here is rewritten with an
    // empty password, so that a copy of this file gives nobody a password. Where no store
    // answers, the records keep their passwords, enciphered as before, but only where the
    // cashier has agreed to that (PasswordKeeping). authList() includes the records whose
    // password the store holds.
    FsAuth auth() const;
    QList<FsAuth> authList() const;

    // Where the password of a cashier saved from the form goes.
    enum class PasswordKeeping {
        // The secret store only: where it does not take the password, it is kept nowhere (and
        // the cashier is to be asked). What the form does until the cashier says otherwise.
        InStore,
        // The store, and the settings file where no store answers: the cashier has agreed to
        // a password this file keeps only weakly enciphered.
        InStoreOrFile,
        // Nowhere: the cashier and client id are remembered, the password is not.
        Nowhere,
    };
    // The cashier's word ([PASSWORDS] keep); InStore until one is saved.
    PasswordKeeping passwordKeeping() const;
    void setPasswordKeeping(PasswordKeeping keeping);

    // Saves |auth| as the current credentials and into the list. With InStore, |inStore| tells
    // whether the store took the password (at once with false where no store answers).
    void setAuth(const FsAuth& auth, PasswordKeeping keeping, std::function<void(bool)> inStore = {});
    void setAuth(const FsAuth& auth) { setAuth(auth, PasswordKeeping::InStoreOrFile); }
    // Moves the passwords that records still hold (a file from before) into the store.
    void movePasswordsToStore() const;
    // A record whose password lives in the secret store: cashier and client id, no password.
    static bool isHeldInStore(const FsAuth& auth);
    // "host:port", the server part of a secret store entry; server() is the saved one's.
    static QString serverOf(const QString& host, quint16 port);
    QString server() const;
    // Drops the entry of that cashier and client id, and the current credentials if they are
    // that cashier's, and their passwords in the secret store. False when there was no such entry.
    bool removeAuth(const FsAuth& auth);

    // The register last used with a server host (for a file from before, also the one kept under
    // that host with blanks around it).
    struct Register {
        QString serial;
        QString regNumber;
        QString inn;
        bool isEmpty() const { return serial.isEmpty() && regNumber.isEmpty() && inn.isEmpty(); }
    };
    Register registerFor(const QString& host) const;
    void setRegisterFor(const QString& host, const Register& ids);

    // How the form reaches a server: HttpScheme or HttpsScheme, as last used with that host and
    // port; empty for a server never saved so.
    static inline const QString HttpScheme = QStringLiteral("HTTP");
    static inline const QString HttpsScheme = QStringLiteral("HTTPS");
    QString schemeFor(const QString& host, quint16 port) const;
    void setSchemeFor(const QString& host, quint16 port, const QString& scheme);
    // What an earlier version kept for the host whatever its port; empty where it kept nothing.
    // It cannot tell which port it was used with.
    QString schemeOfHost(const QString& host) const;
    // The SHA-256 digest of the certificate the user chose to trust for "host:port" (a server
    // with a certificate of its own that no authority of the system vouches for); empty if none.
    QByteArray trustedFingerprint(const QString& server) const;
    void setTrustedFingerprint(const QString& server, const QByteArray& sha256);

    // The main window's size and position (QWidget::saveGeometry()), empty when none was saved.
    QByteArray windowGeometry() const;
    void setWindowGeometry(const QByteArray& geometry);

    // Seconds one request may take as a whole ([NETWORK] deadline); 0, for the client's own
    // default, when unset or not a whole number from 1 to 86400. Only read: the file is the
    // place to change it.
    int requestDeadline() const;

    // The chain's journal on PostgreSQL ([JOURNAL] database=, password-file= or password-env=),
    // which the journal page opens read-only beside this computer's; an empty database where
    // there is none. Only read: the file is the place to set it (the password is never in it).
    struct ChainJournal {
        QString database;
        QString passwordFile;
        QString passwordEnv;
    };
    ChainJournal chainJournal() const;

    // Runs |change| with the other copies of the program held off from the settings' shared
    // lists (a lock file beside the settings): a change that reads a list, edits it and writes it
    // back does all three in |change|, reading the file afresh (a new PvConfig or FileConfigHelper
    // on it), so that what another copy saved a moment before is not written over. Where no lock
    // can be made (a folder the settings are not written to either) |change| runs all the same;
    // |locked| then says false.
    void withListsLocked(const std::function<void(bool locked)>& change) const;
    // The same for the settings file |settingsFile|, without reading it.
    static void withListsLocked(const QString& settingsFile, const std::function<void(bool locked)>& change);

private:
    void moveToStore(const FsAuth& auth) const;
    // Rewrites the record of |auth| (if it is still there, password and all) without password.
    void dropPassword(const FsAuth& auth);
    // Removes the store's entries of that cashier under every server it may have been saved
    // with: any host and port ever saved, since the record does not say which.
    void removeFromStore(const FsAuth& auth) const;

    // The hosts an older file holds with blanks around them that are |host| without them.
    QStringList blankedTwins(const QString& host) const;

    QString stringValue(const QString& key) const;
    QStringList listValue(const QString& key) const;
    void saveWithList(const QString& key, const QString& value);
    // Changes the list of |key| as it is in the file now, with other copies of the program held
    // off meanwhile (a lock file beside the settings), so that what they add is not lost.
    void updateList(const QString& key, const std::function<void(QStringList&)>& change);
};
