#include "StatusClass.h"

#include "logging/StatusTimeline.h"

namespace StatusClass {

Class of(const DetectorSnapshot& s) {
  if (s.link == DetectorSnapshot::Link::Bad) return Class::CommunicationLost;
  if (!s.answered()) return Class::Unknown;
  // The detector's test gets a class of its own; everything else is
  // classed as the status timeline classes it.
  const char letter = static_cast<char>(s.raw[0]);
  if (letter == 'B' || letter == 'M' || letter == 'E') return Class::Bit;
  switch (StatusTimeline::kindOf(s.rawStatus())) {
    case StatusTimeline::Kind::Normal:
      return Class::Normal;
    case StatusTimeline::Kind::Warning:
      return Class::Warning;
    case StatusTimeline::Kind::Alarm:
      return Class::Alarm;
    case StatusTimeline::Kind::Disconnected:
      return Class::CommunicationLost;
    case StatusTimeline::Kind::Fault:
      break;
  }
  return Class::Fault;
}

}  // namespace StatusClass
