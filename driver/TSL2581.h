/* TSL2581 ambient-light sensor driver. The same source is built into every
 * program; each build binds the three bus operations in TSL2581_binding.h.
 * The firmware build (TSL2581_FIRMWARE) names its initialisation
 * I2C_DEV_init and reads the ID itself, so it has no Read_ID. */
#ifndef QUILLON_TSL2581_H
#define QUILLON_TSL2581_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Last raw counts of channel 0 (visible + IR) and channel 1 (IR). */
extern uint16_t Channel_0;
extern uint16_t Channel_1;

#if defined(TSL2581_FIRMWARE) && TSL2581_FIRMWARE
void I2C_DEV_init(void);
#else
uint8_t Read_ID(void);
void Init_TSL2581(void);
#endif

void SET_Interrupt_Threshold(uint16_t min, uint16_t max);
void Reload_register(void);
void Read_Channel(void);
uint32_t calculateLux(uint16_t iGain, uint16_t tIntCycles);

/* Builds whose gain and integration time change while they run: auto-range
 * builds, and the Linux programs, which take them from the command line
 * (QUILLON_RUN_TIME_SETTINGS). */
#if (defined(QUILLON_AUTO_RANGE) && QUILLON_AUTO_RANGE) || \
    (defined(QUILLON_RUN_TIME_SETTINGS) && QUILLON_RUN_TIME_SETTINGS)
#define TSL2581_SETTING_CHANGES 1
#else
#define TSL2581_SETTING_CHANGES 0
#endif

#if TSL2581_SETTING_CHANGES
/* Programs another gain index and TIMING value with the ADC switched off and
 * on again around them, so the chip starts a new integration wholly at the
 * new setting; set-ups program it from then on. */
void SET_Gain_Timing(uint8_t iGain, uint8_t timing);
/* What set-ups program from now on, with no transfer now. */
void Select_Gain_Timing(uint8_t iGain, uint8_t timing);
#endif

#ifdef __cplusplus
}
#endif

#endif /* QUILLON_TSL2581_H */
