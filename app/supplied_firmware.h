// The compiled-in firmware bundle (":/firmware") lives in the static app
// library, whose resource registration the linker would drop unless called.
#pragma once

namespace fwup {

// Registers the ":/firmware" bundle once per process.
void init_supplied_firmware();

} // namespace fwup
