#pragma once

#include <QString>

namespace auxkit {

// The folder a save dialog (or the file a print dialog writes to) starts in: the folder of the
// last file the user chose in this session, else the user's documents folder, else the home
// folder; never the working folder the program happened to be started in. Kept for the session
// only: the next start begins in the documents folder again.
namespace SaveFolder {

QString current();
// |filePath| was chosen in a dialog: its folder is where the next one starts.
void remember(const QString& filePath);

} // namespace SaveFolder

} // namespace auxkit
