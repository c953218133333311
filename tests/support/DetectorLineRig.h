#pragma once

#include "app/LineSetup.h"
#include "detector/DetectorLine.h"
#include "link/Communication.h"
#include "link/SerialLine.h"
#include "sim/DetectorBus.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <memory>

// A DetectorLine on the in-process simulated line with the detectors of a
// scenario (the simulator's JSON), as the command-line tool sets one up,
// with a data folder of its own and every frame it sends recorded.
struct DetectorLineRig {
  QTemporaryDir dir;
  std::unique_ptr<LineSetup> setup;
  std::unique_ptr<DetectorLine> line;
  QList<QByteArray> frames;

  explicit DetectorLineRig(const QByteArray& scenario) {
    QFile f(dir.filePath("line.json"));
    f.open(QIODevice::WriteOnly);
    f.write(scenario);
    f.close();
    CommandLine::Options options;
    options.simulate = true;
    options.scenario = f.fileName();
    options.dataDir = dir.path();
    QString error;
    setup = LineSetup::fromOptions(options, &error);
    if (!setup) qFatal("%s", qPrintable(error));
    line = std::make_unique<DetectorLine>(QStringLiteral("L"), dir.path());
    line->attach(setup->createLine(0), setup->lineSettings(), false);
    QString reason;
    line->open(&reason);
    QObject::connect(&line->communication(), &Communication::frameSent, line.get(),
                     [this](const QByteArray& frame) { frames << frame; });
  }
  DetectorResult run(DetectorRequest::Kind kind, int address) {
    DetectorRequest r;
    r.kind = kind;
    r.address = uint8_t(address);
    return line->run(r);
  }
  DetectorBus* bus() const { return setup->bus(); }
};
