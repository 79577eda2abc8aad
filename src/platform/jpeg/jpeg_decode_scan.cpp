/*
 * Chooses the MCU grid that a scan decoder loops over and that gives the MCU total for its restart
 * tracking.
 */
#include "jpeg_decode_scan.h"

namespace r1k::jpeg_dec {

ScanGeometry GeometryOf(const Frame& frame, const ScanHeader& scan) {
  ScanGeometry g;
  g.interleaved = scan.count > 1;
  if (g.interleaved) {
    g.mcusWide = frame.mcusWide;
    g.mcusHigh = frame.mcusHigh;
  } else {
    const Component& c = frame.comps[scan.comp[0]];
    g.mcusWide = c.blocksWide;
    g.mcusHigh = c.blocksHigh;
  }
  return g;
}

}  // namespace r1k::jpeg_dec
