#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

class TrafficRing;
struct TrafficFrame;
class QDateTime;

// The recorded traffic as a text file a technician can read or send on:
// a heading, then one line per frame, oldest first, the way the frame dump
// prints it (time in ms, TX/RX, address, bytes, then the meaning). Lines
// end in CR LF like the program's other text files.
namespace TrafficText {

// The frames of one address only, or all of them.
using AddressFilter = std::optional<uint8_t>;

// Called every few thousand lines with the lines written and the total;
// false stops the writing (the file is then not written at all).
using Progress = std::function<bool(int done, int total)>;

QString heading(const QDateTime& startedAt, const QString& lineDescription, const AddressFilter& filter);
QString line(const TrafficFrame& frame);

// Writes the file whole or not at all (a save that fails or is stopped
// leaves an earlier file of that name as it was): the frames in the ring
// when the save began, whatever comes or goes while it writes. written
// receives the number of frames in the file.
bool save(const TrafficRing& ring, const AddressFilter& filter, const QString& path, const QString& headingText,
          QString* error = nullptr, const Progress& progress = {}, int* written = nullptr);

}  // namespace TrafficText
