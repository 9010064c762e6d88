// The compiled-in resources live in a static library, so the linker would
// drop their registration; init_resources() pulls both bundles in.
#pragma once

namespace uu {

// Registers the user-interface and translation bundles once per process.
void init_resources();

} // namespace uu
