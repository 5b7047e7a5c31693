/*
 * Turns the credential calls of Windows into plain Answer values for SecretStore. Names are copied
 * into terminated wide buffers, the call is made, and a failure becomes an Answer with the
 * system's code and words. Reading or removing an absent entry gives NotFound, kept apart from
 * Failed. No state is shared between calls.
 */
#include "wincredentials.h"

#include <QByteArray>
#include <QVector>

#include <windows.h>
#include <wincred.h>

namespace {

// The system's words for |code|, with the code.
QString systemMessage(DWORD code)
{
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer to its own buffer in |text|, hence the cast
    // and the LocalFree() below. IGNORE_INSERTS is needed because no arguments are passed for
    // placeholders in a message.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString words = length ? QString::fromWCharArray(text, int(length)).trimmed() : QString();
    if (text)
        LocalFree(text);
    if (words.isEmpty())
        words = QStringLiteral("error");
    return QStringLiteral("%1 (error %2)").arg(words).arg(code);
}

WinCredentials::Answer answered(WinCredentials::Answer::Kind kind, DWORD code = 0)
{
    WinCredentials::Answer answer;
    answer.kind = kind;
    answer.code = code;
    return answer;
}

WinCredentials::Answer failed(const char* what, DWORD code)
{
    WinCredentials::Answer answer;
    answer.kind = WinCredentials::Answer::Failed;
    answer.code = code;
    // Both parts are filled in by one arg() call, so a "%1" within the system's words stays as it
    // is.
    answer.message = QStringLiteral("the Credential Manager could not %1 the entry: %2")
                         .arg(QLatin1String(what), systemMessage(code));
    return answer;
}

// A NUL-terminated wide copy of |text|, as the credential calls take it.
QVector<wchar_t> wide(const QString& text)
{
    // toWCharArray() writes no terminator; the extra zeroed element is it.
    QVector<wchar_t> out(text.size() + 1, L'\0');
    text.toWCharArray(out.data());
    return out;
}

} // namespace

int WinCredentials::maxSecretLength()
{
    // The system's limit is in bytes: 2560 of them, at two per wchar_t, make 1280.
    return int(CRED_MAX_CREDENTIAL_BLOB_SIZE / sizeof(wchar_t));
}

WinCredentials::Answer WinCredentials::write(const QString& target, const QString& userName, const QString& secret)
{
    if (secret.size() > maxSecretLength()) {
        // The kind stays at its default, Failed; the system is not called.
        Answer answer;
        answer.code = ERROR_INVALID_PARAMETER;
        answer.message = QStringLiteral("the Credential Manager could not store the entry: the password is "
                                        "longer than the %1 characters it holds")
                             .arg(maxSecretLength());
        return answer;
    }
    // The credential only points into these buffers, so they must outlive CredWriteW().
    QVector<wchar_t> targetName = wide(target);
    QVector<wchar_t> user = wide(userName);
    // The blob is the password's UTF-16 text, without a terminating NUL.
    QByteArray blob(reinterpret_cast<const char*>(secret.utf16()), secret.size() * int(sizeof(ushort)));
    CREDENTIALW credential {};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = targetName.data();
    credential.UserName = user.data();
    credential.CredentialBlobSize = DWORD(blob.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    const BOOL written = CredWriteW(&credential, 0);
    // Taken at once, before another call can change the thread's last error.
    const DWORD code = written ? 0 : GetLastError();
    // Clears this copy only; |secret| remains the caller's.
    SecureZeroMemory(blob.data(), size_t(blob.size()));
    if (!written)
        return failed("store", code);
    return answered(Answer::Done);
}

WinCredentials::Answer WinCredentials::read(const QString& target)
{
    QVector<wchar_t> targetName = wide(target);
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(targetName.data(), CRED_TYPE_GENERIC, 0, &credential)) {
        const DWORD code = GetLastError();
        if (code == ERROR_NOT_FOUND)
            return answered(Answer::NotFound, code);
        return failed("read", code);
    }
    Answer answer = answered(Answer::Done);
    // An odd last byte (a blob another program wrote) is left out rather than read past.
    const int units = int(credential->CredentialBlobSize / sizeof(ushort));
    // The blob has no terminator, so its length is passed: 16 bytes are 8 units.
    if (credential->CredentialBlob && units > 0)
        answer.secret = QString::fromUtf16(reinterpret_cast<const ushort*>(credential->CredentialBlob), units);
    else
        answer.secret = QString(QLatin1String(""));
    if (credential->UserName)
        answer.userName = QString::fromWCharArray(credential->UserName);
    // Wiped only after the secret is copied out, and before CredFree() releases the memory.
    if (credential->CredentialBlob)
        SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);
    return answer;
}

WinCredentials::Answer WinCredentials::remove(const QString& target)
{
    QVector<wchar_t> targetName = wide(target);
    if (!CredDeleteW(targetName.data(), CRED_TYPE_GENERIC, 0)) {
        const DWORD code = GetLastError();
        // SecretStore counts this as an answer from a working store.
        if (code == ERROR_NOT_FOUND)
            return answered(Answer::NotFound, code);
        return failed("remove", code);
    }
    return answered(Answer::Done);
}
