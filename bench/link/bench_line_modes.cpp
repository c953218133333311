// The poll cycle of each line mode against its floor, and the status polls
// per second on a real port.
//
//  (a) in-process line on the virtual clock (exact): one status exchange
//      after another through Communication, with the detector answering
//      20 ms after the request's last byte. The floor of a cycle is what
//      the wire cannot do without: the lead and the hold where the mode has
//      them, the request on the wire, the answer delay, the reply on the
//      wire, and the end of the reply (3.5 characters for the fast reply
//      end; for the fixed one its 150 ms after the first byte, counted from
//      that byte). Goal: fast <= 1.1 x floor, fixed about 1.005 x floor.
//  (b) with --port DEVICE [--seconds N]: status polls per second over
//      QtSerialLine in the fast reply end with an automatic converter (no
//      RTS), as bench/link/poll_rate_vs_mbpoll.sh runs it beside mbpoll.
#include "common/VirtualClock.h"
#include "link/Communication.h"
#include "link/Frames.h"
#include "link/LinePeer.h"
#include "link/QtSerialLine.h"
#include "link/RTDelay.h"
#include "link/SimulatedLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <memory>

namespace {

constexpr int AnswerDelayUs = 20000;
constexpr int Cycles = 200;

// A detector that answers every status request with a 24-byte status reply.
class StatusPeer : public LinePeer {
 public:
  QList<Answer> onFrame(const QByteArray& frame) override {
    QByteArray reply = QByteArray::fromHex("01C8140020000190123400000000000000000000004E0000");
    Frames::appendCrc(reply, static_cast<int>(reply.size()) - 1);
    Q_UNUSED(frame);
    return {{reply, AnswerDelayUs}};
  }
  static constexpr int ReplyLength = 24;
};

double ms(TimeSource::Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void inProcess() {
  std::printf("(a) in-process line, virtual clock, detector answering %d ms after the request\n",
              AnswerDelayUs / 1000);
  std::printf("  %-22s %10s %10s %8s\n", "mode", "cycle ms", "floor ms", "ratio");
  const double charMs = ms(Frames::CharTime);
  const double requestMs = charMs * Frames::CommandFrameLength;
  const double replyMs = charMs * StatusPeer::ReplyLength;
  struct Mode {
    const char* name;
    LineSettings::ReplyEnd end;
    LineSettings::Direction direction;
  };
  const Mode modes[] = {
      {"fixed, program", LineSettings::ReplyEnd::Fixed, LineSettings::Direction::Program},
      {"fast, program", LineSettings::ReplyEnd::Fast, LineSettings::Direction::Program},
      {"fast, driver", LineSettings::ReplyEnd::Fast, LineSettings::Direction::Driver},
      {"fast, converter", LineSettings::ReplyEnd::Fast, LineSettings::Direction::Converter},
  };
  for (const Mode& mode : modes) {
    StatusPeer peer;
    SimulatedLine line(&peer);
    line.setDriverCapable(true);
    line.setAutomaticConverter(mode.direction == LineSettings::Direction::Converter);
    Communication comm(&line);
    LineSettings settings;
    settings.replyEnd = mode.end;
    settings.direction = mode.direction;
    comm.setLineSettings(settings);
    line.open();
    comm.SendCommand(1, Frames::CmdStatus);
    comm.ReceiveReply();
    int good = 0;
    const auto t0 = TimeSource::current().now();
    for (int i = 0; i < Cycles; ++i) {
      comm.SendCommand(1, Frames::CmdStatus);
      good += comm.ReceiveReply();
    }
    const double cycle = ms(TimeSource::current().now() - t0) / Cycles;
    const double lead = mode.direction == LineSettings::Direction::Converter ? 0 : Communication::LeadUs / 1000.0;
    const double hold = mode.direction == LineSettings::Direction::Converter ? 0 : comm.holdTimeUs() / 1000.0;
    double floor = 0;
    if (mode.end == LineSettings::ReplyEnd::Fixed)
      // The reply is read 150 ms after its first byte came.
      floor = lead + requestMs + AnswerDelayUs / 1000.0 + charMs + Communication::SettleMs;
    else
      floor = lead + requestMs + hold + AnswerDelayUs / 1000.0 + replyMs + ms(Frames::FrameEndSilence);
    std::printf("  %-22s %10.3f %10.3f %8.4f  (%d of %d replies good)\n", mode.name, cycle, floor, cycle / floor, good,
                Cycles);
  }
}

int onPort(const QString& device, double seconds) {
  QtSerialLine line(device);
  Communication comm(&line);
  LineSettings settings;
  settings.replyEnd = LineSettings::ReplyEnd::Fast;
  settings.direction = LineSettings::Direction::Converter;
  comm.setLineSettings(settings);
  QString error;
  if (!line.open(&error)) {
    std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(device), qPrintable(error));
    return 1;
  }
  RTDelay::Init();
  int polls = 0;
  int good = 0;
  const auto t0 = std::chrono::steady_clock::now();
  const auto end = t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds));
  while (std::chrono::steady_clock::now() < end) {
    comm.SendCommand(1, Frames::CmdStatus);
    good += comm.ReceiveReply();
    ++polls;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("FlameDesk status polls (fast, converter): %.2f per second (%d good of %d in %.2f s)\n", good / wall,
              good, polls, wall);
  line.close();
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Poll on DEVICE."), QStringLiteral("DEVICE"));
  const QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("How long to poll."),
                                   QStringLiteral("N"), QStringLiteral("10"));
  parser.addOptions({port, seconds});
  parser.addHelpOption();
  parser.process(app);
  if (parser.isSet(port)) return onPort(parser.value(port), parser.value(seconds).toDouble());
  VirtualClock clock;
  inProcess();
  return 0;
}
