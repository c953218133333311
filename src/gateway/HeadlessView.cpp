/*
 * Fills a Reply from the parameters' current address and the link's receive buffer and count at
 * the moment a status is shown, then passes it to the handler if one was given.
 */
#include "HeadlessView.h"

#include "common/Parameters.h"
#include "link/Communication.h"
#include "monitoring/StatusDecoder.h"

HeadlessView::HeadlessView(Parameters& params, Communication& comm, ReplyHandler onReply)
    : params_(params), comm_(comm), onReply_(std::move(onReply)) {}

void HeadlessView::showStatus(const DecodedStatus& status) {
  Reply r;
  r.address = params_.DetAddr;
  r.status = status;
  r.pair = StatusDecoder::statusPair(comm_.RxBuf, params_.LongStatusReply);
  r.bytes = comm_.RxBuf;
  r.count = comm_.RxCount;
  if (onReply_) onReply_(r);
}
