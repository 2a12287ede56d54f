// The program's message window: the text, an icon and an OK button, in a
// window that always fits the screen. A message too long for that (a run
// that left out many files, a path of thousands of characters) keeps its
// first paragraphs above a read-only text that scrolls, so that every line
// stays readable and OK stays in reach. The window takes the keyboard when
// it opens: Enter and Escape close it at once.
#ifndef RAVELPAX_APP_MESSAGE_WINDOW_H
#define RAVELPAX_APP_MESSAGE_WINDOW_H

#include <wx/string.h>

class wxWindow;

// The text with every line longer than `width` characters broken, after a
// "/" or at a blank where it can be, so that a message naming long paths
// fits on the screen; the toolkit's message box breaks lines only at
// blanks, and a path has none. Continuation lines keep the line's indent.
wxString WrapLongLines(const wxString& text, size_t width = 80);

// The parts of a message as the window shows them: `head` stands as
// text, `body` (empty when the whole message is short) scrolls below it.
// Lines are first wrapped to the width (WrapLongLines). A message of at
// most `max_lines` lines stands whole; a longer one keeps as its head the
// leading paragraphs (separated by an empty line) that fit in
// `max_head_lines`, at least its first line.
struct MessageParts {
    wxString head;
    wxString body;
};
MessageParts SplitMessage(const wxString& text, size_t max_lines = 20,
                          size_t max_head_lines = 8);

// Shows the message modally, over parent when one is given, with the
// caption "Message" and the icon that the wxMessageBox style asks for
// (wxICON_ERROR, wxICON_WARNING, else information).
//
// Test switch, RAVELPAX_TEST_MESSAGE_FILE (use only in test suites): when
// it names a file, each message window writes into it, as it opens, the
// text it shows, replacing what the file held: its text, then, where it
// has a scrolling part, an empty line and that part's text. The
// end-to-end tests read the words of a message there, which the window
// shows only as pixels. The variable is read once; unset, nothing is
// written.
void ShowMessageWindow(const wxString& text, long style, wxWindow* parent = nullptr);

#endif
