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

    // Whatever the reply, one root row naming the register, two columns.
    if (model.rowCount() != 1 || model.columnCount() != 2)
        abort();
    return 0;
}
