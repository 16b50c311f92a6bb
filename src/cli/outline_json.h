#pragma once

#include "model/outline.h"
#include "model/parameters.h"

#include <QByteArray>

// The outline as the command line prints it: names in plain text, UTF-8.
QByteArray OutlineJson(LoadMode encoding, int lineCount, const QString &adSummary, const TocDocument &toc);
