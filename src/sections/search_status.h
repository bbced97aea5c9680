#pragma once

class QLabel;

namespace search_status {

enum class State { Neutral, Searching, Found, NoMatch, Failed };

// Puts one state of the search on the status label beside the keyword field. Each state sets
// the label's whole style sheet, so nothing of the state before lingers. `count` is read only
// by Found.
void show(QLabel *label, State state, int count = 0);

}  // namespace search_status
