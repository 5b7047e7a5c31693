/*
 * Gives the worker base its out-of-line constructor and virtual destructor.
 */
#include "auxkitcore.h"

namespace auxkit {

AbstractWorker::AbstractWorker(QObject* parent)
    : QObject(parent)
{
}

AbstractWorker::~AbstractWorker() = default;

} // namespace auxkit
