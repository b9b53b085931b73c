// What the firmware knows of its board (a Nucleo-F103RB with the TSL2581 on
// I2C1): the clocks, the pins, the rates and the sensor's address.
#pragma once

#include <stdint.h>

#include "stm32f1xx_hal.h"

// --- clocks ------------------------------------------------------------------
// 8 MHz on OSC_IN, a crystal or the ST-LINK's MCO, times 9 in the PLL.
inline constexpr uint32_t BOARD_HSE_HZ = 8000000u;
inline constexpr uint32_t BOARD_SYSCLK_HZ = 72000000u;  // HCLK too (AHB /1)
inline constexpr uint32_t BOARD_PCLK1_HZ = 36000000u;   // APB1 /2, its maximum
inline constexpr uint32_t BOARD_TICK_HZ = 1000u;        // SysTick: 1 ms
static_assert(BOARD_HSE_HZ == HSE_VALUE, "the HAL derives its frequencies from the board's HSE");
static_assert(BOARD_TICK_HZ == HAL_TICK_HZ, "the HAL's time-outs and delays count the board's tick");
static_assert(BOARD_HSE_HZ * 9u == BOARD_SYSCLK_HZ && BOARD_SYSCLK_HZ / 2u == BOARD_PCLK1_HZ,
              "SystemClock_Config: PLL x9, APB1 /2");

// --- console: USART2, 8N1, no flow control -----------------------------------
inline constexpr uint32_t BOARD_CONSOLE_BAUD = 115200u;
#define BOARD_CONSOLE_GPIO_Port GPIOA
inline constexpr uint16_t BOARD_CONSOLE_TX_Pin = GPIO_PIN_2;
inline constexpr uint16_t BOARD_CONSOLE_RX_Pin = GPIO_PIN_3;  // set up, never read

// --- sensor bus: I2C1 remapped to PB8/PB9, standard mode -----------------------
inline constexpr uint32_t BOARD_I2C_HZ = 100000u;
#define BOARD_I2C_GPIO_Port GPIOB
inline constexpr uint16_t BOARD_I2C_SCL_Pin = GPIO_PIN_8;
inline constexpr uint16_t BOARD_I2C_SDA_Pin = GPIO_PIN_9;

// --- the sensor ----------------------------------------------------------------
// 7-bit address with ADDR SEL floating.
inline constexpr uint8_t BOARD_SENSOR_ADDR = 0x39u;
// Its interrupt output on PA8: open drain, active low, pulled up here.
#define SENSOR_INT_GPIO_Port GPIOA
inline constexpr uint16_t SENSOR_INT_Pin = GPIO_PIN_8;

// --- debug port: serial-wire on, JTAG off (frees PA15, PB3, PB4) ---------------
inline constexpr uint32_t BOARD_SWJ_CFG = AFIO_MAPR_SWJ_CFG_JTAGDISABLE;
