#include "journal.h"

Journal::~Journal() = default;

int Journal::count(const QString& serial)
{
    JournalFilter all;
    all.serial = serial;
    return count(all);
}
