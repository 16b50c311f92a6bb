#pragma once

#include <QString>
#include <QStringList>

// What a conversion leaves in the output folder while it runs: its staging
// folder and its temporary files. A run killed midway (SIGKILL, a power cut)
// cannot remove them; the next run in that folder does.

// The marker a staging folder carries from its making: "kavor-staging",
// the owner's process id and host name.
extern const QLatin1String kStagingMarker;

// Puts the marker of this process into a folder just made.
bool MarkStagingFolder(const QString &folder);

// Takes the marker away, so the folder is the user's from now on (the
// diagnostic mode keeps its package tree for a person to look at).
void UnmarkStagingFolder(const QString &folder);

// Removes, directly in folder, the staging folders ("xml", "xml-…", a batch
// book's ".kavor-…") that carry
// our marker and the temporary files of PartialFile, whose owner is gone: a
// process id no longer running on this host, or older than maxAgeHours
// whatever the owner. A folder without the marker, or a link, is never
// touched. A commit of outputs (CommitOutputs) that such a folder's owner
// began is finished before the folder goes. Call under the folder's
// OutputFolderLock. Returns the names removed.
QStringList RemoveStaleOutputs(const QString &folder, int maxAgeHours = 12);
