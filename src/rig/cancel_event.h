#pragma once
// A manual-reset event: set by one thread, waited on by others. The rig
// controllers, the external line and FSK keying use the very type of the
// audio engine's cancel event, so one stop reaches every transmitter.
#include "core/thread_event.h"

namespace ravelk {

using CancelEvent = ThreadEvent;

}  // namespace ravelk
