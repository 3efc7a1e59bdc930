/*
 * A process-wide set holds the windows whose chooser is open, and a slot claims its window by
 * inserting it there.
 */
#include "bridge/ChooserSlot.h"

#include "bridge/BridgeLog.h"

#include <set>

namespace ferrovan {

namespace {

std::set<const INativeUiDataHolder*>& windowsWithAChooser()
{
    static std::set<const INativeUiDataHolder*> windows;
    return windows;
}

} // namespace

ChooserSlot::ChooserSlot(const INativeUiDataHolder* window)
    : m_window(window), m_held(windowsWithAChooser().insert(window).second)
{
    if (!m_held)
        logBridgeError("A chooser is already open");
}

ChooserSlot::~ChooserSlot()
{
    // Only the slot that inserted erases, so a refused second slot keeps the open chooser's claim.
    if (m_held)
        windowsWithAChooser().erase(m_window);
}

} // namespace ferrovan
