#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

class FsRequest;

// What one operation against the fiscal server is: where it goes, how, what the cashier reads
// about it, and whether it can leave the register changed. Declared once, in one table; a request
// carries its kind, and every outcome of that request comes back with it.
class FsOperation {
    Q_GADGET
public:
    enum Kind {
        // A request built by hand, for no operation of the table.
        Unspecified,
        Status,
        OpenShift,
        CloseShift,
        SettlementReport,
        CloseFiscalStorage,
        GetDocument,
        ReturnReceipt,
    };
    Q_ENUM(Kind)

    enum Method : qint32 { Get = 0, Post = 1 };
    // What the reply holds, and so how the client reads it and which of its signals tells it:
    // the register's status, the document the operation made, or a document asked for.
    enum Reply { StatusReply, DocumentReply, ReceiptReply };

    // The table's entry; an unknown kind gives the entry of Unspecified.
    static const FsOperation& of(Kind kind);
    // The kinds of the table, Unspecified left out.
    static QList<Kind> kinds();

    Kind kind() const { return kind_; }
    QString path() const { return path_; }
    qint32 method() const { return method_; }
    Reply reply() const { return reply_; }
    // True when a request may leave the register changed (a shift, a report, the storage, a
    // receipt): a request whose outcome is unknown may then have been carried out.
    bool changesRegister() const { return changesRegister_; }

    // What runs, as the busy line and the messages about a failure name it ("статус кассы").
    // The document fetch names its number, taken from the request's parameters.
    QString words(const FsRequest& req) const;
    // The same without a request: a fetch without its number.
    QString words() const;

    // The question before an operation that cannot be undone; empty title and text for one that
    // asks nothing. The text names the register in its "%1".
    bool asks() const { return question_ != nullptr; }
    QString questionTitle() const;
    QString questionText(const QString& registerName) const;

    // Path, method and kind of this operation into |req|; everything else stays.
    void applyTo(FsRequest& req) const;

    // The table's entries are made in one place only.
    FsOperation(Kind kind, const char* path, Method method, Reply reply, bool changesRegister,
        const char* words, const char* questionTitle = nullptr, const char* question = nullptr);

private:
    Kind kind_;
    QString path_;
    qint32 method_;
    Reply reply_;
    bool changesRegister_;
    const char* words_;
    const char* questionTitle_;
    const char* question_;
};

Q_DECLARE_METATYPE(FsOperation::Kind)
