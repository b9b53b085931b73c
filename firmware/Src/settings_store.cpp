// Saved settings in the last flash page.
#include "settings_store.h"

#include <string.h>

#include "main.h"
#include "run_settings.h"

namespace {

// Keeps one copy of run_settings in flash as a fixed 24-byte record sealed by a version and a CRC.
// Saving builds the record in RAM, erases the page, programs it and reads it back; loading copies
// it out and checks it before touching run_settings. Save and erase return nullptr on success,
// otherwise the name of the step that failed.
constexpr uint32_t kPage = 0x0801FC00u;     // the last 1 KiB page; the linker script keeps the image out
constexpr uint32_t kVersion = 0x51530001u;  // "QS", record layout 1

// Fields are ordered so that no padding arises: crc sits at offset 20, and the checksum covers
// bytes 0 to 19.
struct Record {
  uint32_t version;
  uint32_t attenuation_milli;
  uint8_t gain_index;
  uint8_t decimals;
  uint16_t cycles;
  uint16_t pause_ms;
  uint16_t threshold_low, threshold_high;
  uint8_t format_json;
  uint8_t reserved;
  uint32_t crc;  // CRC-32 of everything before it
};
static_assert(sizeof(Record) == 24 && sizeof(Record) % 2 == 0, "programmed in half-words");

// CRC-32 (IEEE 802.3, reflected, as zlib), bit by bit: no table in flash.
uint32_t crc32(const uint8_t* data, uint32_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < length; ++i) {
    crc ^= data[i];
    // 0 - (crc & 1) is all ones or zero, so the polynomial is applied only when the bit shifted
    // out is 1.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

uint32_t record_crc(const Record& r) { return crc32(reinterpret_cast<const uint8_t*>(&r), offsetof(Record, crc)); }

// An erased page reads as 0xFF bytes and fails on the version. The CRC shows only that the bytes
// are intact, so ranges are checked too.
bool valid(const Record& r) {
  return r.version == kVersion && r.crc == record_crc(r) && r.gain_index <= 3u && r.cycles >= 1u && r.cycles <= 255u &&
         r.pause_ms <= 60000u && r.threshold_low <= r.threshold_high && r.attenuation_milli >= 1u &&
         r.attenuation_milli <= 100000u && r.decimals <= 3u && r.format_json <= 1u;
}

}  // namespace

extern "C" bool Settings_Load(void) {
  Record r;
  memcpy(&r, reinterpret_cast<const void*>(kPage), sizeof r);
  // Returning here leaves run_settings untouched.
  if (!valid(r)) return false;
  run_settings.gain_index = r.gain_index;
  run_settings.cycles = r.cycles;
  run_settings.pause_ms = r.pause_ms;
  run_settings.threshold_low = r.threshold_low;
  run_settings.threshold_high = r.threshold_high;
  run_settings.attenuation_milli = r.attenuation_milli;
  run_settings.decimals = r.decimals;
  run_settings.format_json = r.format_json != 0u;
  return true;
}

extern "C" const char* Settings_Erase(void) {
  if (HAL_FLASH_Unlock() != HAL_OK) return "unlock";
  const HAL_StatusTypeDef erased = hal::flash::erase_page(kPage);
  (void)HAL_FLASH_Lock();
  return erased == HAL_OK ? nullptr : "erase";
}

extern "C" const char* Settings_Save(void) {
  // Zeroing also fixes reserved, which the CRC covers.
  Record r = {};
  r.version = kVersion;
  r.gain_index = run_settings.gain_index;
  r.cycles = run_settings.cycles;
  r.pause_ms = static_cast<uint16_t>(run_settings.pause_ms);
  r.threshold_low = run_settings.threshold_low;
  r.threshold_high = run_settings.threshold_high;
  r.attenuation_milli = run_settings.attenuation_milli;
  r.decimals = run_settings.decimals;
  r.format_json = run_settings.format_json ? 1u : 0u;
  r.crc = record_crc(r);
  if (HAL_FLASH_Unlock() != HAL_OK) return "unlock";
  const char* failed = nullptr;
  if (hal::flash::erase_page(kPage) != HAL_OK) failed = "erase";
  uint16_t halves[sizeof r / 2];
  memcpy(halves, &r, sizeof r);
  // A failed erase skips the loop but still reaches the lock. The last half-word, i = 11, lands at
  // kPage + 22.
  for (uint32_t i = 0; failed == nullptr && i < sizeof r / 2; ++i) {
    if (hal::flash::program_half_word(kPage + 2u * i, halves[i]) != HAL_OK) failed = "program";
  }
  (void)HAL_FLASH_Lock();
  if (failed == nullptr && memcmp(reinterpret_cast<const void*>(kPage), &r, sizeof r) != 0) failed = "verify";
  return failed;
}
