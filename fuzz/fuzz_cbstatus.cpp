// A status reply decoded from JSON, built into the status tree (CbStatusModel::setStatus) under
// the model tester, which aborts on any inconsistency of the model.
#include "cbstatusmodel.h"
#include "fuzzsupport.h"

#include <QAbstractItemModelTester>

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::ensureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::ensureApplication();
    static CbStatusModel model;
    static QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setStatus(fuzzsupport::jsonValue(data, size).toMap());

    // Whatever the reply, one root row naming the register (and, past the cap, the row saying how
    // many were left out), two columns; a filter keeps the model whole too.
    if (model.rowCount() != 1 + (model.leftOutRows() > 0 ? 1 : 0) || model.columnCount() != 2)
        abort();
    model.setFilter(QStringLiteral("1"));
    model.setFilter(QString());
    return 0;
}
