#include "CommTuning.h"

#include "Communication.h"
#include "common/FileExists.h"
#include "common/NumberRules.h"
#include "common/TextFile.h"

CommTuning::CommTuning(Parameters& params, Communication& comm) : params_(params), comm_(comm) {}

QString CommTuning::filePath() const { return params_.filePath(DataFiles::CommTune); }

void CommTuning::loadAtStartup() {
  comm_.g_CharTime = StartValue;
  params_.TuneActive = false;
  params_.TuneSteps = 0;
  const QString path = filePath();
  if (FileExists(path)) {
    const auto lines = TextFile::readLines(path);
    if (!lines || lines->isEmpty()) return;
    // A value the search could never have saved (not above 0, above the
    // ceiling, not a number) would make every hold wrong; the run keeps 1000.
    const auto value = NumberRules::numericField(lines->first());
    if (value && *value > 0 && *value <= Ceiling) comm_.g_CharTime = *value;
    return;
  }
  // The first start writes 4000 for the next one and runs with 1000.
  TextFile::writeLines(path, {NumberRules::plainNumber(FirstFileValue)});
}

void CommTuning::start() {
  params_.TuneActive = true;
  params_.TuneSteps = 0;
}

bool CommTuning::endStep(QString* error) {
  bool ok = true;
  if (params_.TuneActive) ok = TextFile::writeLines(filePath(), {NumberRules::plainNumber(comm_.g_CharTime)}, error);
  params_.TuneActive = false;
  return ok;
}

void CommTuning::failureStep() {
  if (!params_.TuneActive) return;
  comm_.g_CharTime += Step;
  if (comm_.g_CharTime > Ceiling) comm_.g_CharTime = StartValue;
  params_.TuneSteps = static_cast<uint8_t>(params_.TuneSteps + 1);
  if (params_.TuneSteps > MaxFailures) params_.TuneActive = false;
}
