// What assistive technology is told about widgets whose Qt interface says
// too little: page headings as headings, the busy picture as a busy
// indicator, a label's link as a link, and a combo box named by what it
// chooses rather than by its value.
#pragma once

class QComboBox;
class QLabel;
class QWidget;

namespace fwup {

// Role heading; the name is the label's text.
void expose_as_heading(QLabel* label);
// Role progress bar in the busy state, without a value.
void expose_as_busy_indicator(QWidget* widget);
// The label keeps its text; its first link becomes a child of role link,
// named by the link's text, with the address as its value and description
// and a press action that opens it.
void expose_link(QLabel* label);
// Name: the accessible name; value: the current item.
void expose_named_combo_box(QComboBox* comboBox);

} // namespace fwup
