#pragma once

#include "fserror.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

// What the cashier reads about a failed request, decided here and nowhere else: the window, the
// form and the client only say where the words go. Pure: no widgets, no settings, no state.
class ErrorWording final {
    Q_DECLARE_TR_FUNCTIONS(ErrorWording)
public:
    struct Words {
        // What happened and what to do next.
        QString text;
        // For an operation that changes the register and whose outcome is unknown: that it may
        // have been carried out. Empty otherwise.
        QString note;

        // Text and note as one message, a blank line between them.
        QString joined() const;
    };

    static Words of(const FsError& err);

    // "host:port" of the server a request went to.
    static QString serverOf(const FsRequest& req);

    // Texts the client writes into its error records, so that the log and every listener read
    // the same words as the cashier.
    // No data at all for |milliseconds| (the network layer's transfer timeout).
    static QString silenceText(int milliseconds);
    // The answer did not arrive as a whole within |milliseconds|.
    static QString deadlineText(int milliseconds);
    // The server answered |req| with success but sent no document to show.
    static QString noDocumentText(const FsRequest& req);
    // The TLS check of |server|'s certificate failed; |kind| is one of the client's Tls* values.
    // |namedFor| holds the names of a certificate made out to another host, and is empty otherwise.
    static QString tlsText(const QString& kind, const QString& server, const QString& trustedFingerprint,
        const QString& fingerprint, const QStringList& errors, const QStringList& namedFor = {});

private:
    static QString text(const FsError& err);
    static QString note(const FsError& err);
};
