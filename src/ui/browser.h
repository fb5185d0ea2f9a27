// The preset and sample browser: one screen with two tabs. The sample tab lists the impulse-response files
// and shows the active slot's file as its selection (each encoder step loads the next file); the preset tab
// lists the stored presets around the browser's cursor (a short push loads the selected one). Main thread.
#pragma once

#include "storage/volumes.h"

constexpr int BROWSER_ROWS = 13;        // list rows on the screen, at y = 24, 32 ... 120
constexpr int BROWSER_SHORT_NAME = 15;  // characters of a row that is not selected

// Raised while a push is held long enough to switch tabs: the other tab's name is drawn between markers.
extern bool browser_switch_pending;

// The main loop's draw call: true when the frame changed. Unless forced, the screen is drawn only when the
// slot's file, the preset cursor, the tab or its markers changed, or the screensaver asks for it.
bool browser_draw(bool force);
// The markers around the other tab's name while the push is held.
void browser_tab_markers(bool on);
// The hold completed: the browser shows the other tab.
void browser_toggle_tab();

// The rows a list of count entries shows around the selection: first .. last (last < first when empty).
struct BrowserWindow {
    int first;
    int last;
};
BrowserWindow browser_window(int count, int selected);

// Names of a list entry (a unit path). The base name is the text after the last '/', cut at its last '.';
// a directory's names begin with the folder mark. The long name is the base name (at most 255
// characters); the short name fits a row beside the scroll bar (at most 15 characters): a longer base
// name keeps its first 8 characters, "..", and its last 5 (a directory: the 4 before its last).
void browser_long_name(const char* path, bool directory, char (&out)[PATH_BYTES]);
void browser_short_name(const char* path, bool directory, char (&out)[BROWSER_SHORT_NAME + 1]);
// The folder line of a path: the volume and its subfolders ("usb0/irs", "internal").
void browser_folder_text(const char* path, char (&out)[PATH_BYTES]);

// Back to the start-up state (tests).
void browser_reset();
