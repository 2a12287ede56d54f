#include "message_window.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

wxString WrapLongLines(const wxString& text, size_t width) {
    wxString out;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        wxString line = text.substr(start, end == wxString::npos ? wxString::npos : end - start);
        wxString indent = line.substr(0, line.find_first_not_of(' '));
        // Each cut takes at least half the width, so an indent below that
        // still lets the line shrink.
        if (indent.length() >= width / 2) indent.clear();
        while (line.length() > width) {
            size_t cut = width;
            const size_t at = line.find_last_of("/ ", width - 1);
            if (at != wxString::npos && at >= width / 2) cut = at + 1;
            out += line.substr(0, line[cut - 1] == ' ' ? cut - 1 : cut) + "\n";
            line = indent + line.substr(cut);
        }
        out += line;
        if (end == wxString::npos) return out;
        out += "\n";
        start = end + 1;
    }
}

MessageParts SplitMessage(const wxString& text, size_t max_lines, size_t max_head_lines) {
    wxArrayString lines = wxSplit(WrapLongLines(text), '\n', '\0');
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    const auto join = [&](size_t from, size_t to) {
        wxString joined;
        for (size_t i = from; i < to; ++i) joined += (i > from ? "\n" : "") + lines[i];
        return joined;
    };
    if (lines.size() <= max_lines) return {join(0, lines.size()), wxString()};
    // The last paragraph break within the head's room, else the first line.
    size_t head = 1, body = 1;
    for (size_t i = 1; i <= max_head_lines && i < lines.size(); ++i) {
        if (lines[i].empty()) head = i, body = i + 1;
    }
    while (body < lines.size() && lines[body].empty()) ++body;
    return {join(0, head), join(body, lines.size())};
}

namespace {

wxArtID IconFor(long style) {
    if (style & wxICON_ERROR) return wxART_ERROR;
    if (style & wxICON_WARNING) return wxART_WARNING;
    return wxART_INFORMATION;
}

class MessageWindow : public wxDialog {
public:
    MessageWindow(wxWindow* parent, const MessageParts& parts, long style)
        : wxDialog(parent, wxID_ANY, "Message", wxDefaultPosition, wxDefaultSize,
                   wxDEFAULT_DIALOG_STYLE) {
        auto* top = new wxBoxSizer(wxVERTICAL);
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        row->Add(new wxStaticBitmap(this, wxID_ANY,
                                    wxArtProvider::GetBitmap(IconFor(style), wxART_MESSAGE_BOX)),
                 0, wxALL, 10);
        head_ = new wxStaticText(this, wxID_ANY, parts.head);
        row->Add(head_, 1, wxALL | wxEXPAND, 10);
        top->Add(row, 0, wxEXPAND);
        if (!parts.body.empty()) {
            // Lines are wrapped already; the text keeps them as they stand.
            body_ = new wxTextCtrl(this, wxID_ANY, parts.body, wxDefaultPosition, wxDefaultSize,
                                   wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP);
            top->Add(body_, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
        }
        ok_ = new wxButton(this, wxID_OK, "OK");
        top->Add(ok_, 0, wxALIGN_RIGHT | wxALL, 10);
        SetSizer(top);
        SetAffirmativeId(wxID_OK);
        SetEscapeId(wxID_OK);
        ok_->SetDefault();
        FitTheScreen(parent);
        // Without a window manager to give it, the window takes the keyboard
        // itself once it stands, so that Enter and Escape reach it.
        Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
            if (event.IsShown()) CallAfter([this] {
                Raise();
                ok_->SetFocus();
            });
            event.Skip();
        });
    }

    // The text the window shows, as its controls hold it.
    wxString ShownText() const {
        const wxString head = head_->GetLabelText();
        return body_ ? head + "\n\n" + body_->GetValue() : head;
    }

private:
    // Sizes the window to its text, then shrinks the scrolling part until
    // the whole window fits the screen it opens on.
    void FitTheScreen(wxWindow* parent) {
        const int display = parent ? wxDisplay::GetFromWindow(parent) : 0;
        const wxRect area = wxDisplay(display == wxNOT_FOUND ? 0 : display).GetClientArea();
        if (body_) {
            const wxSize line = body_->GetTextExtent(wxString('n', 82));
            const int width = std::min(line.x + 40, area.width - 60);
            const int height = std::min(body_->GetNumberOfLines() + 1, 1000) * body_->GetCharHeight();
            body_->SetMinSize(wxSize(width, height));
        }
        Fit();
        const int room = area.height * 9 / 10;
        if (body_ && GetSize().y > room) {
            const wxSize min = body_->GetMinSize();
            body_->SetMinSize(wxSize(min.x, std::max(3 * body_->GetCharHeight(),
                                                     min.y - (GetSize().y - room))));
            Fit();
        }
        SetSize(std::min(GetSize().x, area.width), std::min(GetSize().y, area.height));
        CentreOnScreen();
    }

    wxStaticText* head_ = nullptr;
    wxTextCtrl* body_ = nullptr;
    wxButton* ok_ = nullptr;
};

// The test switch of message_window.h: the file to write each shown
// message into, or empty.
const std::string& ShownTextFile() {
    static const std::string file = [] {
        const char* name = std::getenv("RAVELPAX_TEST_MESSAGE_FILE");
        return std::string(name ? name : "");
    }();
    return file;
}

}  // namespace

void ShowMessageWindow(const wxString& text, long style, wxWindow* parent) {
    MessageWindow window(parent, SplitMessage(text), style);
    // Written before the window shows, so that it is complete once a
    // test sees the window.
    if (!ShownTextFile().empty()) {
        std::ofstream(ShownTextFile(), std::ios::binary | std::ios::trunc) << window.ShownText().utf8_string();
    }
    window.ShowModal();
}
