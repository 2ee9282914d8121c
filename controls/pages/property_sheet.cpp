#include "property_sheet.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <optional>

#include "page_widgets.h"

namespace zelm::controls {

struct PropertySheet::Page {
    std::unique_ptr<PageExchange> exchange;
    wxWindow *window = nullptr;
    std::map<int, wxWindow *> items;
    // What each item's widget showed when the page opened, and the property's
    // text then: a combo box shows no selection for a value without an item,
    // which must not be taken for the user's choice of none.
    std::map<int, std::string> shown, opened;
};

namespace {

wxString Text(const char *text) { return wxString::FromUTF8(text); }

// The height of the pages' one-line edit boxes, in dialog units.
constexpr int kLineHeight = 12;

// The text a check box, edit box or combo box holds now; nothing for the
// widgets that report their changes themselves.
std::optional<std::string> WidgetText(wxWindow *window) {
    if (auto *check = dynamic_cast<wxCheckBox *>(window)) return check->GetValue() ? "1" : "0";
    if (auto *edit = dynamic_cast<wxTextCtrl *>(window)) return edit->GetValue().utf8_string();
    if (auto *combo = dynamic_cast<IndexComboBox *>(window)) return combo->Text();
    return std::nullopt;
}

// The toolkit breaks or cuts a text a pixel or two wider than its widget,
// where the glyphs themselves would fit the template's box: the widget
// grows to the toolkit's own size for its text, centred on its box.
void HoldWholeText(wxWindow *widget, const wxPoint &pos, const wxSize &size) {
    const wxSize best = widget->GetBestSize();
    const wxSize grown(std::max(size.x, best.x), std::max(size.y, best.y));
    if (grown != size) widget->SetSize(pos.x, pos.y - (grown.y - size.y) / 2, grown.x, grown.y);
}

void AcceptDigitsOnly(wxKeyEvent &event) {
    const int key = event.GetKeyCode();
    if (key < WXK_SPACE || key == WXK_DELETE || key > WXK_START || (key >= '0' && key <= '9')) event.Skip();
}

}  // namespace

bool PropertySheet::HasPages(const Control &control) {
    const auto &pages = control.descriptor().pages;
    if (pages.empty()) return false;
    for (const PageDescriptor &page : pages)
        if (!FindPage(page.class_id)) return false;
    return true;
}

PropertySheet::PropertySheet(wxWindow *parent, Control &control, std::function<void()> applied)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8(control.descriptor().type_name + " Properties")),
      applied_(std::move(applied)) {
    // Dialog units follow the sheet's font: the pages are laid out in their
    // templates' font, as they were drawn for it, not in the desktop's.
    const auto &pages = control.descriptor().pages;
    if (!pages.empty())
        SetFont(wxFont(wxFontInfo(FindPage(pages.front().class_id)->dialog.font_points).Family(wxFONTFAMILY_SWISS)));
    auto *book = new wxNotebook(this, wxID_ANY);
    std::vector<PageDescriptor> shown_pages = pages;
    if (control.descriptor().stock_font) shown_pages.push_back({kStockFontPageId, "", "", kStockFontPageCaption});
    for (const PageDescriptor &descriptor : shown_pages) {
        const PageDefinition &definition = *FindPage(descriptor.class_id);
        auto page = std::make_unique<Page>();
        page->exchange = std::make_unique<PageExchange>(definition, control);
        pages_.push_back(std::move(page));
        Page &built = *pages_.back();
        built.window = BuildPage(book, definition, *built.exchange);
        for (const TemplateControl &item : definition.dialog.controls)
            if (item.id > 0) built.items[item.id] = built.window->FindWindow(item.id);
        for (const PageItem &item : definition.items) {
            built.opened[item.id] = built.exchange->Text(item.id);
            if (auto text = WidgetText(built.items.at(item.id))) built.shown[item.id] = *text;
        }
        EnableDependents(built);
        // A tick or a pick greys or enables what depends on it at once.
        auto dependents = [this, &built](wxCommandEvent &event) {
            ReadWidgets(built);
            EnableDependents(built);
            event.Skip();
        };
        built.window->Bind(wxEVT_CHECKBOX, dependents);
        built.window->Bind(wxEVT_COMBOBOX, dependents);
        book->AddPage(built.window, wxString::FromUTF8(descriptor.caption));
    }
    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    for (auto [id, label] : {std::pair{wxID_OK, "OK"}, {wxID_CANCEL, "Cancel"}, {wxID_APPLY, "&Apply"}})
        buttons->Add(new wxButton(this, id, label), 0, wxLEFT, 6);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent &) { ApplyPages(); }, wxID_APPLY);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent &) {
        if (ApplyPages()) EndModal(wxID_OK);
    }, wxID_OK);
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(book, 1, wxALL | wxEXPAND, 6);
    sizer->Add(buttons, 0, wxALL | wxEXPAND, 6);
    SetSizerAndFit(sizer);
    // The sheet opens with its first tab focused, not a widget of its page.
    book->SetFocus();
}

PropertySheet::~PropertySheet() = default;

wxWindow *PropertySheet::BuildPage(wxNotebook *book, const PageDefinition &definition, PageExchange &exchange) {
    auto *panel = new wxPanel(book);
    panel->SetMinSize(panel->ConvertDialogToPixels(wxSize(definition.dialog.width, definition.dialog.height)));
    for (const TemplateControl &c : definition.dialog.controls) {
        const wxPoint pos = panel->ConvertDialogToPixels(wxPoint(c.x, c.y));
        const wxSize size = panel->ConvertDialogToPixels(wxSize(c.width, c.height));
        const wxWindowID id = c.id > 0 ? c.id : wxID_ANY;
        const wxString caption = Text(c.caption);
        switch (c.kind) {
        case ControlKind::Label:
        case ControlKind::RightLabel:
        case ControlKind::CentredLabel: {
            auto *label = new wxStaticText(panel, id, caption, pos, size,
                                           (c.kind == ControlKind::RightLabel ? wxALIGN_RIGHT : wxALIGN_LEFT) |
                                               wxST_NO_AUTORESIZE);
            // Only a box of more than one line breaks its text: a one-line
            // box shows its line, which would otherwise lose its end.
            if (size.y >= 2 * label->GetCharHeight()) label->Wrap(size.x);
            else HoldWholeText(label, pos, size);
            break;
        }
        case ControlKind::GroupBox: new wxStaticBox(panel, id, caption, pos, size); break;
        case ControlKind::CheckBox: {
            auto *check = new wxCheckBox(panel, id, caption, pos, size);
            check->SetValue(exchange.Text(c.id) != "0");
            HoldWholeText(check, pos, size);
            break;
        }
        case ControlKind::Edit:
        case ControlKind::DigitsEdit:
        case ControlKind::PasswordEdit: {
            auto *edit = new wxTextCtrl(panel, id, Text(exchange.Text(c.id).c_str()), pos, size);
            if (c.kind == ControlKind::DigitsEdit) edit->Bind(wxEVT_CHAR, AcceptDigitsOnly);
            break;
        }
        case ControlKind::DropList: {
            // The template's height is the dropped list's; the box is one
            // line, as high as the pages' one-line edit boxes.
            const int line = panel->ConvertDialogToPixels(wxSize(0, kLineHeight)).y;
            auto *combo = new IndexComboBox(panel, id, pos, wxSize(size.x, line));
            for (const char *entry : definition.combo_entries.at(c.id)) combo->Append(Text(entry));
            combo->SetText(exchange.Text(c.id));
            break;
        }
        case ControlKind::ColourButton: {
            auto *button = new ColourButton(panel, id, pos, size, [&exchange](ColourButton &b, uint32_t colour) {
                exchange.ColourChosen(b.GetId(), colour);
            });
            button->SetText(exchange.Text(c.id));
            break;
        }
        case ControlKind::PushButton: new wxButton(panel, id, caption, pos, size); break;
        case ControlKind::Tree:
        case ControlKind::LogView: break;  // no page holds them
        }
    }
    return panel;
}

void PropertySheet::ReadWidgets(Page &page) {
    for (const auto &[id, shown] : page.shown) {
        const std::string text = *WidgetText(page.items.at(id));
        // A widget as it opened stands for the property as it was.
        page.exchange->SetText(id, text == shown ? page.opened.at(id) : text);
    }
}

void PropertySheet::EnableDependents(Page &page) {
    for (auto [id, window] : page.items) window->Enable(page.exchange->Enabled(id));
}

bool PropertySheet::ApplyPages() {
    for (auto &page : pages_) {
        ReadWidgets(*page);
        int refused = 0;
        if (const std::string refusal = page->exchange->Check(&refused); !refusal.empty()) {
            auto *book = static_cast<wxNotebook *>(page->window->GetParent());
            book->SetSelection(static_cast<size_t>(book->FindPage(page->window)));
            wxMessageBox(wxString::FromUTF8(refusal), GetTitle(), wxOK | wxICON_EXCLAMATION, this);
            // The refused box takes the focus with its text selected, ready to be typed over.
            wxWindow *box = page->items.at(refused);
            box->SetFocus();
            if (auto *edit = dynamic_cast<wxTextCtrl *>(box)) edit->SelectAll();
            return false;
        }
    }
    bool wrote = false;
    for (auto &page : pages_) {
        wrote = wrote || page->exchange->AnyChanged();
        page->exchange->Apply();
    }
    if (wrote && applied_) applied_();
    return true;
}

}  // namespace zelm::controls
