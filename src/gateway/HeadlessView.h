#pragma once

#include "monitoring/MonitorView.h"

#include <array>
#include <cstdint>
#include <functional>

class Communication;
struct Parameters;

// The polling loop's view without a window: nothing is drawn, each decoded
// reply is handed on together with the address asked, the (letter, number)
// pair of its layout and the reply itself, read at the moment the loop shows
// it (the first-contact version read reuses the buffer right after).
class HeadlessView : public MonitorView {
 public:
  struct Reply {
    uint8_t address = 0;
    DecodedStatus status;
    std::array<uint8_t, 2> pair{};
    std::array<uint8_t, 257> bytes{};
    int16_t count = 0;
  };
  using ReplyHandler = std::function<void(const Reply&)>;

  HeadlessView(Parameters& params, Communication& comm, ReplyHandler onReply);

  // The address box stands for "something to poll": the first address of
  // the ring, or empty to let the loop stop.
  QString addressText() const override { return addressText_; }
  void setAddressText(const QString& text) override { addressText_ = text; }

  void showStatus(const DecodedStatus& status) override;
  void showLinkGood() override {}
  void showDisconnection() override {}
  void clearStatusLabels() override {}
  void setTitle(const QString&) override {}
  void setTuningLabelVisible(bool) override {}

 private:
  Parameters& params_;
  Communication& comm_;
  ReplyHandler onReply_;
  QString addressText_;
};
