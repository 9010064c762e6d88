// The names detector-tool's output gives the update engine's units
// (fwup/engine): several detectors, or one, updated at once.
#pragma once

#include "fwup/engine/update_engine.h"

namespace detector_tool {

using FleetUnit = fwup::UpdateUnit;
using FleetObserver = fwup::UpdateObserver;
using fwup::UnitOutcome;
using fwup::UnitStep;

inline QString step_name(UnitStep step)
{
    return fwup::unit_step_name(step);
}
inline QString outcome_name(UnitOutcome outcome)
{
    return fwup::unit_outcome_name(outcome);
}

} // namespace detector_tool
