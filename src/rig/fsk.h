#pragma once
// FSK keying: RTTY sent by switching DTR or RTS of a serial port in the
// rhythm of ITA2 frames, with the keying port held on the rig controller
// between transmissions.
namespace ravelk {
class CIVController;
}

namespace ravelk::fsk {

// Releases the keying port held on the controller: its lines go back to
// their idle levels and it is closed. The first step of every disconnect.
// Never raises.
void release_connection(CIVController &controller);

}  // namespace ravelk::fsk
