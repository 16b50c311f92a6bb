#pragma once

// Programs without a window still draw covers, which needs a GUI
// application and its fonts. Call before creating the QGuiApplication: picks
// the offscreen platform unless one is chosen, and gives Qt a private runtime
// folder when the session has none.
void PrepareHeadlessGui();
