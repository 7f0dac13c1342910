#pragma once
// The waveform captures of a session, as an optional ability: callers ask the
// session instance for it at run time (dynamic_pointer_cast) and treat a
// session without it as one that cannot capture.

#include "utilx/error.h"

namespace tunivo::uart {

class WaveControl {
 public:
  virtual ~WaveControl() = default;
  // Ends the running captures and starts a one-shot capture of the device;
  // a sampling count above 1 repeats it, -1 without end; retry reads the
  // capture buffer again without a new trigger.
  virtual void StartTakeWave(int mcID, int samplingCount, bool retry) = 0;
  // Stops the device's continuous capture, or else the one-shot capture.
  virtual void StopTakeWave(int mcID) = 0;
  // The remaining sampling count of the running one-shot capture.
  virtual void SetTakeWave(int mcID, int count) = 0;
  // Queues a continuous capture of the device.
  virtual utilx::Status StartWaveing(int mcID) = 0;
  // Stops the device's continuous capture and waits for its end.
  virtual utilx::Status StopWaveing(int mcID) = 0;
  // True while the device's continuous capture streams and is not dead.
  virtual bool IsContinuousWaveingStreamActive(int mcID) = 0;
};

}  // namespace tunivo::uart
