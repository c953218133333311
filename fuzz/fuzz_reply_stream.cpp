// A byte stream arriving on the line, cut into reads at points the fuzzer
// chooses, through the reply check and, when accepted, everything that
// reads a reply: the layout decision and both status decoders, both version
// texts, the setup window fill and the setup acknowledgement.

#include "FuzzLine.h"
#include "commands/SetupCodec.h"
#include "commands/VersionText.h"
#include "link/Communication.h"
#include "monitoring/StatusDecoder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzLine line;
  Communication comm(&line);
  Parameters params;
  size_t pos = 0;
  // The first byte of each piece says how long the piece is, so one input
  // can hold many reads of any length, far beyond 257 bytes included.
  while (pos < size) {
    size_t len = data[pos++];
    if (len == 255 && pos + 1 < size) len = (size_t(data[pos]) << 8 | data[pos + 1]), pos += 2;
    len = std::min(len, size - pos);
    line.waiting.append(reinterpret_cast<const char*>(data + pos), static_cast<qsizetype>(len));
    pos += len;
    const int16_t before = comm.RxCount;
    const uint8_t accepted = comm.CollectReply();
    if (comm.RxCount < 0 || comm.RxCount > Communication::RxBufSize) std::abort();
    if (len > size_t(Communication::RxBufSize) && comm.RxCount != before) std::abort();
    if (accepted && StatusDecoder::ReplyLongEnough(comm.RxCount)) {
      DetectReplyFormat(comm.RxBuf, comm.RxCount, params);
      params.MasterMode = comm.RxBuf[3] & 1;
      const DecodedStatus d = params.LongStatusReply ? StatusDecoder::DecodeStatusLong(comm.RxBuf, params)
                                                     : StatusDecoder::DecodeStatusShort(comm.RxBuf, params);
      if (d.letter.size() != 1 || d.number.isEmpty() || d.modelName.isEmpty()) std::abort();
    }
    if (accepted) {
      const bool longLayout = comm.RxBuf[2] & 1;
      const QString primary = VersionText::primary(comm.RxBuf.data(), comm.RxCount, longLayout);
      const QString secondary = VersionText::secondary(comm.RxBuf.data(), comm.RxCount, longLayout);
      // Only bytes of this reply, never its CRC.
      if (primary.size() > std::max(0, comm.RxCount - 2) || secondary.size() > std::max(0, comm.RxCount - 2))
        std::abort();
      const SetupRecord record = SetupRecord::fromReply(comm.RxBuf.data());
      const int32_t modelCode = comm.RxBuf[5] * 256 + comm.RxBuf[6];
      const double serial = comm.RxBuf[7] * 256.0 + comm.RxBuf[8];
      const SetupWindowState state =
          SetupCodec::FillSetupWindow(record, modelCode, serial, QStringLiteral("1"), QString(), QString());
      SetupChoices choices;
      choices.family = state.family;
      choices.address = state.address;
      choices.sens = choices.sensVN = choices.sensSingle = choices.uvir = state.sensitivityText;
      choices.heatMode = state.heatMode.value_or(QString());
      choices.heatOn = state.heatOn.value_or(QString());
      choices.delay = state.delay;
      const auto frame = SetupCodec::SendSetupFrame(choices);
      if (!frame || frame->size() != 17) std::abort();
      (void)SetupCodec::IsSetupAck(comm.RxBuf[6], comm.RxBuf.data(), comm.RxCount);
    }
  }
  return 0;
}
