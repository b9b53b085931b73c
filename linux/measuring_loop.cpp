// ID line, set-up, then one pass about every half second (--interval); after
// a failed transfer the sensor is set up again in place of the pause. A stop
// signal is taken after each step and inside every wait.
#include "measuring_loop.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "TSL2581.h"
#include "console_output.h"
#include "device_layer.h"
#include "measuring_pass.h"
#include "pass_report.h"
#include "prom_textfile.h"
#include "reading_record.h"
#include "sensor_routine.h"
#include "stop_signals.h"
#include "tsl2581_settings.h"

#ifndef QUILLON_BUILD_VERSION
#error \
    "the program's version comes from the build (QUILLON_BUILD_VERSION: the project's, with a suffix for other settings)"
#endif

using quillon::OutputFormat;
using quillon::ProgramOptions;
using quillon::ReadingRecord;
using quillon::ReadingStatus;

namespace {

constexpr uint8_t kIdMask = 0xF0;
// --once and --calibrate give up after this many passes in a row without an
// answer from the sensor, each after a new set-up.
constexpr unsigned kFailedPassesToGiveUp = 5;
constexpr unsigned kCalibrationReadings = 5;

const ProgramOptions* options = nullptr;
quillon::MetricsState metrics;
bool csv_header_written = false;
bool prom_failing = false;
unsigned failed_in_a_row = 0;
PassObserver pass_observer = nullptr;
unsigned calibration_readings = 0;
uint64_t calibration_milli_sum = 0;

// A message on standard error, then the end with `status`, the bus released.
[[noreturn]] void give_up(int status, const std::string& why) {
  std::fputs((options->program + ": " + why + "\n").c_str(), stderr);
  end_program(status);
}

void print_id(uint8_t id) {
  if (DEV_Bus_Failed()) {
    status_print("READ ID failed: sensor not responding\n\t");
  } else {
    status_print("READ ID = 0x%02X\n\t", id & kIdMask);
  }
}

ReadingRecord make_record(int verdict) {
  ReadingRecord record;
  clock_gettime(CLOCK_REALTIME, &record.time);
  record.status = verdict == PASS_BUS_FAULT   ? ReadingStatus::BusFault
                  : verdict == PASS_SATURATED ? ReadingStatus::Saturated
                                              : ReadingStatus::Ok;
  record.ch0 = Channel_0;
  record.ch1 = Channel_1;
  record.gain_index = static_cast<uint8_t>(tsl2581_gain_index());
  record.cycles = tsl2581_integration_cycles();
  // The factor after the formula, so the formula's segment stays the sensor's.
  const uint64_t half = quillon::kFactorOne / 2;
  record.milli_lux = (uint64_t{tsl2581_milli_lux()} * options->attenuation + half) / quillon::kFactorOne;
  return record;
}

void print_text(const ReadingRecord& record, uint32_t lux) {
  switch (record.status) {
    case ReadingStatus::BusFault: console_print("sensor not responding \r\n"); break;
    case ReadingStatus::Saturated: console_print("too bright: sensor saturated \r\n"); break;
    default:
      // Whole lux from calculateLux as ever, unless a fraction or a factor is asked for.
      if (!options->decimals && options->attenuation == quillon::kFactorOne) {
        console_print("lux = %d \r\n", static_cast<int>(lux));
      } else {
        console_print("lux = %s \r\n", quillon::record_text_lux(record, options->decimals.value_or(0)).c_str());
      }
      break;
  }
}

void print_record(const ReadingRecord& record, uint32_t lux) {
  std::string line;
  switch (options->format) {
    case OutputFormat::Text: print_text(record, lux); return;
    case OutputFormat::Json: line = quillon::record_json(record) + "\n"; break;
    case OutputFormat::Csv:
      if (!csv_header_written) line = quillon::record_csv_header() + "\n";
      csv_header_written = true;
      line += quillon::record_csv(record) + "\n";
      break;
  }
  console_write(line.data(), line.size());
}

void write_metrics(const ReadingRecord& record) {
  metrics.last = record;
  if (record.status == ReadingStatus::BusFault) ++metrics.bus_faults;
  if (record.status == ReadingStatus::Ok) metrics.last_ok = record.time;
  std::string why;
  const bool written = quillon::prom_file_write(options->prom_file, quillon::metrics_text(metrics), why);
  // Said once when the writes start failing, again after they recover.
  if (!written && !prom_failing) {
    std::fputs((options->program + ": --prom-file: " + why + "\n").c_str(), stderr);
  }
  prom_failing = !written;
}

// --calibrate: the mean of the first valid readings against the reference.
void calibrate_with(const ReadingRecord& record) {
  if (record.status == ReadingStatus::Saturated) {
    give_up(1, std::string("calibration: the light saturates the sensor at ") + quillon::gain_label(record.gain_index) +
                   ", " + std::to_string(record.cycles) + " cycles; calibrate under less light or with --gain auto");
  }
  if (record.status != ReadingStatus::Ok) return;
  calibration_milli_sum += record.milli_lux;
  if (++calibration_readings < kCalibrationReadings) return;
  const uint64_t mean = (calibration_milli_sum + kCalibrationReadings / 2) / kCalibrationReadings;
  const uint64_t reference = *options->calibrate_milli_lux;
  if (mean == 0) give_up(1, "calibration: the sensor reads 0 lux; calibrate under more light");
  const uint64_t factor = (reference * quillon::kFactorOne + mean / 2) / mean;  // in millionths
  if (factor == 0 || factor > 1000 * quillon::kFactorOne) {
    give_up(1, "calibration: the factor " + quillon::milli_text(factor / 1000, 3) +
                   " is outside what --attenuation takes (above 0, at most 1000)");
  }
  const std::string factor_text = std::to_string(factor / quillon::kFactorOne) + "." +
                                  std::to_string(factor % quillon::kFactorOne + quillon::kFactorOne).substr(1);
  std::string command = options->program;
  for (std::size_t i = 0; i < options->arguments.size(); ++i) {
    if (options->arguments[i] == "--calibrate") {
      ++i;  // and its value
      continue;
    }
    command += " " + options->arguments[i];
  }
  const std::string text = "attenuation " + factor_text + ": reference " + quillon::milli_text(reference, 3) +
                           " lux, mean of " + std::to_string(kCalibrationReadings) + " readings " +
                           quillon::milli_text(mean, 3) + " lux\n" + command + " --attenuation " + factor_text + "\n";
  console_write(text.data(), text.size());
  end_program(0);
}

void take_reading(const ReadingRecord& record, uint32_t lux) {
  if (record.status == ReadingStatus::BusFault) {
    ++failed_in_a_row;
  } else {
    failed_in_a_row = 0;
  }
  if (options->calibrate_milli_lux) {
    calibrate_with(record);
  } else if (!options->once) {
    print_record(record, lux);
    if (!options->prom_file.empty()) write_metrics(record);
    if (pass_observer != nullptr) pass_observer(record);
  } else if (record.status != ReadingStatus::BusFault) {
    // --once: the first reading the sensor gave, alone.
    print_record(record, lux);
    if (!options->prom_file.empty()) write_metrics(record);
    if (pass_observer != nullptr) pass_observer(record);
    end_program(0);
  }
  if ((options->once || options->calibrate_milli_lux) && failed_in_a_row >= kFailedPassesToGiveUp) {
    give_up(1, "no reading: the sensor did not answer in " + std::to_string(kFailedPassesToGiveUp) +
                   " passes, each after a new set-up");
  }
}

// The Linux programs' side of the measuring pass: sleeps a stop signal ends,
// the chosen output, and a stop taken after every step.
struct Program {
  static uint16_t gain_index() { return tsl2581_gain_index(); }
  static uint16_t cycles() { return tsl2581_integration_cycles(); }
  static void wait(uint32_t ms) { pause_unless_stopped(ms); }
  static uint32_t after_set_up(uint32_t wait_ms) {
    // A refused threshold write is the next pass's bus fault.
    if (options->thresholds) SET_Interrupt_Threshold(options->thresholds->first, options->thresholds->second);
    return wait_ms;
  }
  static void report(int verdict, uint32_t lux) { take_reading(make_record(verdict), lux); }
  // No interrupt line is read here; the thresholds go with each set-up.
  static void interrupt_step() {}
  static void announce_set_up() { status_puts("---- i2c sensor init ----"); }
  static void pause() { pause_unless_stopped(options->interval_ms); }
  static void checkpoint() { stop_if_requested(); }
};

}  // namespace

void set_pass_observer(PassObserver observer) { pass_observer = observer; }

quillon::ProgramBuild program_build(const char* name, const char* default_bus) {
  return {name,
          QUILLON_BUILD_VERSION,
          default_bus,
          tsl2581::kGainIndex,
          tsl2581::kIntegrationCycles,
          tsl2581::kPassPauseMs,
          tsl2581::kThresholdLow,
          tsl2581::kThresholdHigh,
          tsl2581::kAutoRange};
}

void run_measuring_loop(const ProgramOptions& chosen) {
  options = &chosen;
  stop_if_requested();
  if (!options->prom_file.empty()) {
    std::string why;
    if (!quillon::prom_file_writable(options->prom_file, why))
      give_up(1, "--prom-file " + options->prom_file + ": " + why);
  }
  tsl2581_choose_setting(options->gain_index, options->cycles, options->auto_gain ? 1 : 0);

  const uint8_t id = Read_ID();
  stop_if_requested();
  print_id(id);

  Program program;
  program.announce_set_up();
  stop_if_requested();
  // A failed set-up write is reported by the first pass.
  tsl2581::set_up_sensor(program);
  for (;;) tsl2581::measuring_pass(program);
}
