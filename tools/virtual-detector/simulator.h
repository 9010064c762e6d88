// Simulated Zenthra detectors served to the hidapi shim over a Unix socket.
#pragma once

#include "tools/virtual-detector/detector_config.h"
#include "tools/virtual-detector/handle.h"
#include "tools/virtual-detector/server.h"
#include "tools/virtual-detector/unit.h"
