#pragma once

#include <QString>
#include <array>
#include <cstdint>

// Program-wide values shared by the windows and the monitoring logic. The
// shell creates exactly one and hands it to whoever needs it; a test builds
// its own. The link values (TxBuf, RxBuf, g_CharTime, ...) live in
// Communication, which owns them.
struct Parameters {
  // Folder of CommPortNo.txt, CommTune.txt, NetFile.txt and the log.
  QString dataDir;

  // Detector search and connection.
  uint8_t DetAddr = 0;
  bool MasterMode = false;
  uint8_t NetMode = 0;
  std::array<uint8_t, 249> NetSel{};
  std::array<uint8_t, 249> NetNext{};
  uint8_t NetCursor = 0;
  // Only 0..255 are ever indexed; sized for a byte index.
  std::array<uint8_t, 256> FailCount{};
  bool LongStatusReply = false;

  // Status polling.
  bool IdentDone = false;
  std::array<uint8_t, 2> LastStatus{};

  // Status decoding and tables.
  int32_t g_ModelCode = 0;
  double g_SerialNo = 0;
  QString g_ModelName;
  QString g_EventCode;

  // Firmware version read in progress: BIT, setup and address change wait.
  uint8_t g_CmdBusy = 0;

  // Communication tuning.
  bool TuneActive = false;
  uint8_t TuneSteps = 0;

  // Detector log.
  bool g_LogOn = false;
  double g_LogPeriod = 0;

  // Splash.
  bool g_SplashSkip = false;

  QString filePath(const QString& name) const { return dataDir.isEmpty() ? name : dataDir + '/' + name; }
};

// File names the program keeps in its data folder.
namespace DataFiles {
inline constexpr const char* CommPortNo = "CommPortNo.txt";
inline constexpr const char* CommTune = "CommTune.txt";
inline constexpr const char* NetFile = "NetFile.txt";
inline constexpr const char* DetectorLog = "FlameDetectorLog.txt";
}  // namespace DataFiles
