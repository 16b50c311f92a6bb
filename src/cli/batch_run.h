#pragma once

#include "cli/convert_options.h"

// Several books or a folder: each book runs as a child process of this
// program (one book per process, so memory stays bounded by the books
// running and a book that crashes takes only itself down), at most -j at
// once, into a folder of its own inside the output folder; what it made is
// moved into place only when it succeeded. Returns the exit status.
int RunBatch(const ConvertOptions &options);
