/*
 * Loads the network selection and links the selected indices 0..246 into a circular next-list in
 * NetNext, which NextNetAddr walks one step per poll.
 */
#include "NetworkRing.h"

#include "NetFile.h"

namespace NetworkRing {

void ReadNetFile(Parameters& params) {
  if (const auto content = NetFile::read(params.filePath(DataFiles::NetFile))) {
    params.NetMode = content->netMode;
    for (int i = 0; i < NetFile::SelectionLines; ++i) params.NetSel[i] = content->selected[i];
    params.g_LogPeriod = content->logPeriod;
  }
  build(params);
}

void build(Parameters& params) {
  auto& next = params.NetNext;
  next[248] = 0;
  int tail = 248;
  for (int j = 0; j <= 246; ++j) {
    if (params.NetSel[j] != 0) {
      next[tail] = static_cast<uint8_t>(j);
      tail = j;
    } else {
      // An unselected index points at the head found so far (0 before any). With 2 and 5 selected,
      // cursor starts at 2 and polling gives 6, 3, 6, 3.
      next[j] = next[248];
    }
  }
  next[247] = 247;
  next[tail] = next[248];
  params.NetCursor = next[248];
}

uint8_t NextNetAddr(Parameters& params) {
  params.NetCursor = params.NetNext[params.NetCursor];
  params.DetAddr = static_cast<uint8_t>(params.NetCursor + 1);
  return params.DetAddr;
}

}  // namespace NetworkRing
