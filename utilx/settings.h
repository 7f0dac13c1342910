#pragma once
// The one record of timing constants. Every constant wait of the system is a
// field here with its real value; tests shrink them through ScopedSettings
// (before starting the threads that read them), and at least one test keeps
// each real value.

#include <chrono>

namespace utilx {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

struct Settings {
  // Drive link.
  Millis WriteBound = 2000ms;              // wait for the writer task of one exchange
  Millis TextCommandWriteBound = 10000ms;  // line-mode commands of the text boot loader
  Millis ReadTimeout = 300ms;              // driver read time-out restored after a flush
  Millis FlushShortTimeout = 50ms;         // read time-out while flushing stale input
  Millis FlushMaxTime = 500ms;             // bound of one flush while it holds the exchange lock
  int FlushMaxBytes = 4096;                // bound of one flush in bytes
  Millis StreamGuardPoll = 1ms;            // stream guard window poll
  Millis StreamGuardMax = 200ms;           // stream guard window bound
  Millis StreamReplyWait = 1000ms;         // reply wait during a stream
  Millis StreamReplyTick = 10ms;
  Millis StreamReplyBound = 3000ms;  // the whole reply wait, once newer frames stopped its 1 s timer
  Millis StreamStatsEvery = 5000ms;
  Millis RestartRetryGap = 1000ms;  // pause between attempts to find a restarted drive

  // Bluetooth LE.
  Millis BleReceiveWait = 2000ms;    // wait for the next notification of a reply
  Millis BleConnectBound = 10000ms;  // connection and service resolution together
  Millis BleCallBound = 5000ms;      // one call to the Bluetooth service
  Millis BleAddressWatch = 10000ms;  // watch for an address the system does not know yet

  // Drive session.
  Millis ResultFlushEvery = 100ms;
  Millis WaveFlushEvery = 150ms;
  Millis QualityEvery = 3000ms;
  Millis DebugLogEvery = 20000ms;
  Millis StreakPause = 150ms;
  Millis ResumeOffer = 1000ms;
  Millis MissingRowPause = 50ms;      // cost of a read of an object without a DAT row
  Millis WaveRetryPause = 10ms;       // before a failed waveform step is queued again
  Millis WavePollEvery = 200ms;       // a one-shot capture asks the drive for its trigger
  Millis WaveingStartPoll = 10ms;     // a continuous capture waits for the drive to stream
  Millis WaveingIdle = 2000ms;        // a stream without frames for this long has ended
  Millis WaveingQuiet = 500ms;        // after a stopped stream, before the line is flushed
  Millis WaveingFinalCheck = 1000ms;  // bound of the status check after a stream ended
  Millis WaveEndBound = 1000ms;       // bound of each write that switches a drive's scope off
  Millis StopWaveingBound = 10000ms;  // StopWaveing waits this long for the capture's end
  Millis CloseSettle = 200ms;         // after the session closed its driver
  Millis RestartSettle = 2000ms;      // after the restart write, before the station search
  Millis RestartWaitBound = 10000ms;  // for the restarted drive to report ready
  Millis RestartPoll = 200ms;
  Millis RestartReplyBound = 30000ms;  // for the queued restart write's reply

  // Projects.
  Millis NoChangeDelay = 2000ms;  // before a renumbered drive is announced after opening

  // Local store.
  Millis LogCleanEvery = 20000ms;
  Millis ZipLogsSettle = 1000ms;
  Millis SystemToolBound = 10000ms;  // wait for a desktop-database tool started by the program
  Millis DbBusyTimeout = 5000ms;     // wait for another connection's lock on the database file

  // Desktop application.
  Millis ReadReplyBound = 3000ms;  // "NG_TIMEOUT" for a single read
  Millis BatchProgressThrottle = 140ms;
  Millis BatchTail = 200ms;
  Millis ExpectPollEvery = 100ms;   // ticker of the polling read
  Millis MailSendBound = 120000ms;  // one whole SMTP session of a feedback mail

  // Projects and discovery.
  Millis ScanHandOverBound = 5000ms;  // a new scan waits this long for the cancelled one to end
  Millis OpenWatchEvery = 100ms;      // how often opening a file looks for its program running
  Millis OpenBound = 10000ms;         // how long opening a file waits to see it running
};

// The settings in force.
const Settings& GetSettings();

// Replaces the settings for the lifetime of the object (tests).
class ScopedSettings {
 public:
  explicit ScopedSettings(const Settings& s);
  ~ScopedSettings();
  ScopedSettings(const ScopedSettings&) = delete;
  ScopedSettings& operator=(const ScopedSettings&) = delete;

 private:
  Settings saved_;
};

}  // namespace utilx
