
/*
 * Holds the shared book state; a mutex guards the ad rule list, so replacing it and reading it
 * never interleave.
 */
#include "model/book_state.h"

#include <QMutex>

MobiParm CurParm;
QStringList BookLines;
TocDocument TocList;

namespace {

QMutex g_adListLock;
RuleListDocument g_adList;

} // namespace

RuleListDocument ADList()
{
    QMutexLocker l(&g_adListLock);
    return g_adList;
}

void SetADList(RuleListDocument document)
{
    QMutexLocker l(&g_adListLock);
    g_adList = std::move(document);
}
