/*
 * Gives the build's version when it has four dot-separated parts, else 0.0.0.0.
 */
#include "model/version.h"

QString GetVersionStr()
{
#ifdef KAVOR_VERSION
    const QString v = QStringLiteral(KAVOR_VERSION);
    if (v.count(QLatin1Char('.')) == 3)
        return v;
#endif
    return QStringLiteral("0.0.0.0");
}
