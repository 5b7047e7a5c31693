#pragma once

#include <QString>

namespace auxkit {

// The folder a save dialog (or the file a print dialog writes to) starts in: the folder of the
// last file the user chose in this session, else the user's documents folder, else the home
// folder; never the working folder the program happened to be started in. Kept for the session
// only: the next start begins in the documents folder again.
namespace SaveFolder {

QString current();
// The choice current() makes, from the folders given: |lastUsed| if it still exists, else
// |documents| if it exists, else |home|. current() passes the session's last folder and the
// user's documents and home folders as the system names them.
QString choose(const QString& lastUsed, const QString& documents, const QString& home);
// |filePath| was chosen in a dialog: its folder is where the next one starts.
void remember(const QString& filePath);

} // namespace SaveFolder

} // namespace auxkit
