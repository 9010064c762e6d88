// The "PT Sans" and "PT Mono" faces of the interface, registered with Qt from
// the compiled-in resources. The window needs only the regular and bold faces
// for its first paint; the others come with the About dialog, the only place
// that shows them (its licence text is in PT Mono).
#pragma once

namespace fwup {

// PT Sans regular and bold, once per process.
void register_window_fonts();
// Every face: PT Sans regular, italic, bold, bold italic and PT Mono.
void register_all_fonts();

} // namespace fwup
