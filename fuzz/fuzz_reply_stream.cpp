// A byte stream arriving on the line, cut into reads at points the fuzzer
// chooses, through the reply check and, when accepted as a status reply,
// the layout decision and both decoders.

#include "FuzzLine.h"
#include "link/Communication.h"
#include "monitoring/StatusDecoder.h"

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
  }
  return 0;
}
