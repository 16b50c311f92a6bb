#pragma once

#include "model/outline.h"
#include "model/parameters.h"

#include <QJsonObject>
#include <QStringList>

#include <memory>

// The book the program works on, shared by every stage. The import and the
// outline edits replace these; the conversion, the preview and the tree read
// them. While a job runs the overlay covers the window, so no second job
// touches them at the same time.

// The conversion parameters; zero-filled until the window or the command line
// fills them.
extern MobiParm CurParm;

// The loaded book: one string per text line, indexed from 0.
extern QStringList BookLines;

// The outline of the loaded book; empty before the first analysis.
extern TocDocument TocList;

// The ad rule list document: {"uptime": "...", "list": [{"name", "keyID",
// "list": [rules]}]}. Shared and immutable: replacing it is atomic and a
// reader keeps the one it took.
using RuleListDocument = std::shared_ptr<const QJsonObject>;
RuleListDocument ADList();
void SetADList(RuleListDocument document);
