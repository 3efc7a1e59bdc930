#pragma once

namespace ferrovan {

class INativeUiDataHolder;

// One chooser at a time for each window. A chooser is a modal loop in which the page's queries
// still run: without this, each request that needs a chooser stacked one more over the last.
// Held for the chooser's whole life, its alerts included. UI thread only.
class ChooserSlot {
public:
    // Takes the slot of `window` (may be null: the choosers without a window share one); when a
    // chooser holds it already, logs "A chooser is already open" and holds nothing.
    explicit ChooserSlot(const INativeUiDataHolder* window);
    ~ChooserSlot();
    ChooserSlot(const ChooserSlot&) = delete;
    ChooserSlot& operator=(const ChooserSlot&) = delete;

    // Whether this one holds the slot, so that its chooser may open.
    bool held() const { return m_held; }

private:
    const INativeUiDataHolder* m_window;
    bool m_held;
};

} // namespace ferrovan
