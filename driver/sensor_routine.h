/* The programs' routine around the driver: the sensor's set-up, the verdict of
 * each measuring pass, and a new set-up after any pass in which a transfer
 * failed. The measuring pass that calls it in this order, the same for every
 * program, is measuring_pass.h:
 *
 *   print the set-up line; wait tsl2581_set_up() ms;
 *   for (;;) {
 *     lux = calculateLux(tsl2581_gain_index(), tsl2581_integration_cycles());
 *     while ((w = tsl2581_range_step()) != 0) { wait w ms; lux = calculateLux(...); }
 *     print the line for tsl2581_pass_verdict();
 *     (firmware: thresholds, interrupt line, re-arm)
 *     switch (tsl2581_after_pass()) {
 *       case TSL2581_NEXT_PAUSE: the pause (QUILLON_PASS_PAUSE_MS); break;
 *       case TSL2581_NEXT_SET_UP_ANNOUNCED: print the set-up line; then
 *       case TSL2581_NEXT_SET_UP: wait tsl2581_set_up() ms; break;
 *     }
 *   }
 *
 * It takes the bus-failure record from the program's device layer
 * (DEV_Bus_Failed), so it is built into the programs, not into the driver
 * object of a foreign device layer. */
#ifndef QUILLON_SENSOR_ROUTINE_H
#define QUILLON_SENSOR_ROUTINE_H

#include <stdint.h>

#include "pass_report.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What comes before the next measurement. */
enum { TSL2581_NEXT_PAUSE = 0, TSL2581_NEXT_SET_UP = 1, TSL2581_NEXT_SET_UP_ANNOUNCED = 2 };

/* The driver's power-up and configuration (its 2000 ms wait included).
 * Returns how long the caller must wait before the next channel read: when
 * every write was acknowledged, until the first integration has finished, so
 * that the read returns counts, not the power-on zeros; 0 after a refused
 * write (the next pass reports the fault). The caller waits with its own
 * sleep, which a stop request may cut short. */
uint32_t tsl2581_set_up(void);

/* After calculateLux: PASS_BUS_FAULT when one of its reads failed or the
 * set-up before it did, or when the sensor is found powered down or its ADC
 * off (it lost its supply: CONTROL is read once a pass, only when both
 * channels are 0), else PASS_SATURATED or PASS_LUX. */
int tsl2581_pass_verdict(void);

/* Once the pass's last transfer is done: TSL2581_NEXT_PAUSE after a clean
 * pass; otherwise a set-up is due, announced (the set-up line printed again)
 * unless it follows a set-up that failed too, so a sensor that stays away
 * does not repeat the line every pass. */
int tsl2581_after_pass(void);

/* The gain index and integration cycles the sensor runs at, for calculateLux:
 * the build's settings, or where the setting changes the current one. */
#if TSL2581_SETTING_CHANGES
uint16_t tsl2581_gain_index(void);
uint16_t tsl2581_integration_cycles(void);
/* After calculateLux: when the counts ask for another setting, programs it,
 * restarting the integration, and returns how long to wait before measuring
 * again at it; 0 when the pass's reading stands. Within one pass the steps
 * go towards less sensitive settings once one has, so a pass ends. */
uint32_t tsl2581_range_step(void);
#if defined(QUILLON_RUN_TIME_SETTINGS) && QUILLON_RUN_TIME_SETTINGS
/* The Linux programs' setting from the command line, before the first
 * set-up: gain index (0..3) and integration cycles (1..255), and whether to
 * range from there with the light (auto_range 1). */
void tsl2581_choose_setting(uint8_t gain_index, uint16_t cycles, int auto_range);
/* The last reading in milli-lux, from the counts calculateLux read, at the
 * setting they come from: the same formula with exact channel scales. */
uint32_t tsl2581_milli_lux(void);
#endif
#else
static inline uint16_t tsl2581_gain_index(void) { return QUILLON_GAIN_INDEX; }
static inline uint16_t tsl2581_integration_cycles(void) { return QUILLON_INTEGRATION_CYCLES; }
static inline uint32_t tsl2581_range_step(void) { return 0; }
#endif

#ifdef __cplusplus
}
#endif

#endif /* QUILLON_SENSOR_ROUTINE_H */
