#pragma once

#include <wx/dialog.h>

#include <functional>
#include <memory>
#include <vector>

#include "page_exchange.h"

class wxNotebook;

namespace zelm::controls {

// A control's pages in a notebook, with OK, Cancel and Apply. Apply checks
// every page first and writes nothing while one refuses; after writing it
// calls `applied` so the container can redraw the control.
class PropertySheet : public wxDialog {
public:
    PropertySheet(wxWindow *parent, Control &control, std::function<void()> applied);
    ~PropertySheet() override;

    // Whether every page of the control's class has a definition.
    static bool HasPages(const Control &control);
    // Writes what changed; false when a page refused and showed why.
    bool ApplyPages();

private:
    struct Page;
    wxWindow *BuildPage(wxNotebook *book, const PageDefinition &definition, PageExchange &exchange);
    void ReadWidgets(Page &page);
    void EnableDependents(Page &page);

    std::function<void()> applied_;
    std::vector<std::unique_ptr<Page>> pages_;
};

}  // namespace zelm::controls
