#pragma once
// A window that holds controls hints stand beside: it resolves each anchor to its own widget
// (uic's typed pointers), so the hints never look a control up by its name.

#include "core/uiport.h"

class QWidget;

namespace app {

class HintAnchors {
public:
    virtual ~HintAnchors() = default;
    // The window's widget for the anchor; nullptr when the anchor is another window's.
    virtual QWidget* hintAnchor(core::HintAnchor anchor) const = 0;
};

} // namespace app
