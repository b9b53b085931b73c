// Quillon firmware: reads the TSL2581 on I2C1 and prints lux on USART2
// about every half second; arms the sensor's threshold interrupt on each pass
// and reports its line on PA8.
#include "main.h"

#include "TSL2581.h"
#include "TSL2581_bus.h"
#include "console.h"
#include "console_commands.h"
#include "gpio.h"
#include "i2c.h"
#include "measuring_pass.h"
#include "run_settings.h"
#include "sensor_routine.h"
#include "settings_store.h"
#include "tsl2581_lux.h"
#include "tsl2581_registers.h"
#include "tsl2581_settings.h"
#include "usart.h"
#include "watchdog.h"

namespace {

constexpr uint16_t kIdCommand = tsl2581::read_command(tsl2581::Reg::Id);
constexpr uint8_t kIdMask = 0xF0;  // upper nibble: the part number
// The gain and cycles the sensor runs at: with auto-range the driver's
// current step, else the run's settings.
uint16_t gain_index() { return tsl2581::kAutoRange ? tsl2581_gain_index() : run_settings.gain_index; }
uint16_t cycles() { return tsl2581::kAutoRange ? tsl2581_integration_cycles() : run_settings.cycles; }

// The pass's illuminance: the formula's unrounded value times the
// attenuation, rounded to `decimals` places (0..3).
struct LuxDigits {
  unsigned whole, fraction;
};
LuxDigits lux_digits(unsigned decimals) {
  // 1/1000 in 16.16: x 65536 / 1000 = x 8192 / 125 (fits 32 bits up to 100.000).
  const uint32_t factor_q16 = run_settings.attenuation_milli * 8192u / 125u;
  const uint64_t q16 = (tsl2581::lux_q16_from_counts(gain_index(), cycles(), Channel_0, Channel_1) * factor_q16) >> 16;
  static constexpr uint32_t kScale[4] = {1u, 10u, 100u, 1000u};
  const uint32_t scale = kScale[decimals];
  auto whole = static_cast<uint32_t>(q16 >> 16);
  auto fraction = static_cast<uint32_t>((((q16 & 0xFFFFu) * scale) + 0x8000u) >> 16);
  if (fraction == scale) {  // rounded up into the next whole
    ++whole;
    fraction = 0;
  }
  return {static_cast<unsigned>(whole), static_cast<unsigned>(fraction)};
}

// The record of `format json`, one object a pass, as the Linux programs'
// --format json writes it but without the time the board does not know:
// {"lux":5.180,"ch0":1000,"ch1":200,"gain":"16x","cycles":148,"status":"ok"},
// lux null unless the reading is ok.
void print_record(int verdict) {
  if (verdict == PASS_LUX) {
    const LuxDigits lux = lux_digits(3);
    console::print("{\"lux\":", lux.whole, ".", console::dec(lux.fraction, 3), ",");
  } else {
    console::print("{\"lux\":null,");
  }
  console::print("\"ch0\":", Channel_0, ",\"ch1\":", Channel_1, ",\"gain\":\"", Gain_Name(gain_index()),
                 "\",\"cycles\":", cycles(), ",\"status\":\"",
                 verdict == PASS_LUX ? "ok" : (verdict == PASS_SATURATED ? "saturated" : "bus_fault"), "\"}\n\t");
}

// The lux line. At the build's settings (no attenuation, no decimals) the
// value calculateLux returned; else lux_digits.
void print_lux(uint32_t lux) {
  if (run_settings.attenuation_milli == kAttenuationOne && run_settings.decimals == 0u) {
    console::print("lux = ", lux, "\n\t");  // at most 65535
    return;
  }
  const LuxDigits d = lux_digits(run_settings.decimals);
  if (run_settings.decimals == 0u) {
    console::print("lux = ", d.whole, "\n\t");
  } else {
    console::print("lux = ", d.whole, ".", console::dec(d.fraction, run_settings.decimals), "\n\t");
  }
}

// The pass's line on the console, counted for `status` when the bus failed.
void report_pass(int verdict, uint32_t lux) {
  if (verdict == PASS_BUS_FAULT) ++bus_fault_passes;
  if (run_settings.format_json) {
    print_record(verdict);
    return;
  }
  switch (verdict) {
    case PASS_BUS_FAULT: console::print("sensor not responding\n\t"); break;
    case PASS_SATURATED: console::print("too bright: sensor saturated\n\t"); break;
    default: print_lux(lux); break;
  }
}

// The board's side of the measuring pass: waits that keep the watchdog fed,
// the console's lines, and the console's commands taken during the pause.
struct Board {
  static uint16_t gain_index() { return ::gain_index(); }
  static uint16_t cycles() { return ::cycles(); }
  static void wait(uint32_t ms) { Watchdog_Delay(ms); }
  // The build's gain and cycles are set up; then the run's own when a
  // command changed them, with the wait for the first integration at them.
  static uint32_t after_set_up(uint32_t wait_ms) {
    const uint32_t own_wait_ms = Apply_Gain_Cycles();
    if (own_wait_ms != 0u) wait_ms = own_wait_ms;
    return wait_ms;
  }
  static void report(int verdict, uint32_t lux) { report_pass(verdict, lux); }
  static void interrupt_step() { Read_gpio_interrupt(run_settings.threshold_low, run_settings.threshold_high); }
  static void announce_set_up() {
    if (!run_settings.format_json) console::print("---- i2c sensor init ----\n\t");
  }
  static void pause() { Console_Wait(run_settings.pause_ms); }
  // Nothing can stop the board; the watchdog is fed at each pass's start.
  static void checkpoint() {}
};

}  // namespace

RunSettings run_settings = kBuiltSettings;
uint32_t bus_fault_passes = 0;
uint32_t reset_flags = 0;

extern "C" uint32_t Apply_Gain_Cycles(void) {
  if (tsl2581::kAutoRange ||
      (run_settings.gain_index == tsl2581::kGainIndex && run_settings.cycles == tsl2581::kIntegrationCycles)) {
    return 0;
  }
  return Program_Gain_Cycles();
}

extern "C" uint32_t Program_Gain_Cycles(void) {
  // As at the set-up: ADC off while TIMING and ANALOG change, then on, which
  // starts a new integration.
  const uint16_t addr = TSL2581_I2C_WRITE_ADDR;
  using tsl2581::Reg;
  using tsl2581::write_command;
  (void)I2C_DEV_Write(addr, write_command(Reg::Control), tsl2581::kControlPower);
  (void)I2C_DEV_Write(addr, write_command(Reg::Timing), tsl2581::timing_value(run_settings.cycles));
  (void)I2C_DEV_Write(addr, write_command(Reg::Analog), run_settings.gain_index);
  (void)I2C_DEV_Write(addr, write_command(Reg::Control), tsl2581::kControlPower | tsl2581::kControlAdcEnable);
  return tsl2581::first_integration_wait_ms(run_settings.cycles);
}

// Rewrites the thresholds, samples the sensor's interrupt line once and
// re-arms the sensor when the line is low (interrupt pending).
extern "C" void Read_gpio_interrupt(uint16_t min, uint16_t max) {
  SET_Interrupt_Threshold(min, max);
  // The JSON record stands alone on its line: no report of the line there.
  if (HAL_GPIO_ReadPin(SENSOR_INT_GPIO_Port, SENSOR_INT_Pin) == GPIO_PIN_SET) {
    if (!run_settings.format_json) console::print("interrupt = 1\n\t");
    return;
  }
  if (!run_settings.format_json) console::print("interrupt = 0\n\t");
  Reload_register();
}

// Used: only the reset handler's assembly calls it.
__attribute__((used)) int main(void) {
  uint8_t ReadBuffer = 0;

  HAL_Init();
  SystemClock_Config();
  reset_flags = MX_IWDG_Init();
  MX_GPIO_Init();
  MX_I2C1_Init();
  MX_USART2_UART_Init();
  Console_Commands_Init();
  (void)Settings_Load();  // a blank or damaged page: the build's settings

  if ((reset_flags & RCC_CSR_IWDGRSTF) != 0u) console::print("reset by watchdog\n\t");

  ReadBuffer = static_cast<uint8_t>(I2C_DEV_Read(kIdCommand));
  if (DEV_Bus_Failed() != 0u) {
    console::print("READ ID failed: sensor not responding\n\t");
  } else {
    console::print("READ ID = 0x", console::hex(static_cast<uint32_t>(ReadBuffer & kIdMask), 2), "\n\t");
  }
  console::print("---- i2c sensor init ----\n\t");
  Board board;
  tsl2581::set_up_sensor(board);

  for (;;) {
    Watchdog_Refresh();
    tsl2581::measuring_pass(board);
  }
}

extern "C" void SystemClock_Config(void) {
  RCC_OscInitTypeDef osc = {};
  osc.OscillatorType = RCC_OSCILLATORTYPE_HSE;
  osc.HSEState = RCC_HSE_ON;
  osc.HSEPredivValue = RCC_HSE_PREDIV_DIV1;
  osc.HSIState = RCC_HSI_ON;
  osc.PLL.PLLState = RCC_PLL_ON;
  osc.PLL.PLLSource = RCC_PLLSOURCE_HSE;
  osc.PLL.PLLMUL = RCC_PLL_MUL9;  // 8 MHz x 9 = 72 MHz
  if (HAL_RCC_OscConfig(&osc) != HAL_OK) {
    // No crystal oscillates: take the 8 MHz as an external clock on OSC_IN,
    // as the ST-LINK's MCO feeds it on a Nucleo-F103RB, before giving up.
    osc.HSEState = RCC_HSE_BYPASS;
    if (HAL_RCC_OscConfig(&osc) != HAL_OK) {
      Error_Handler();
    }
  }

  RCC_ClkInitTypeDef clk = {};
  clk.ClockType = RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2;
  clk.SYSCLKSource = RCC_SYSCLKSOURCE_PLLCLK;
  clk.AHBCLKDivider = RCC_SYSCLK_DIV1;  // HCLK 72 MHz
  clk.APB1CLKDivider = RCC_HCLK_DIV2;   // PCLK1 36 MHz, its maximum
  clk.APB2CLKDivider = RCC_HCLK_DIV1;   // PCLK2 72 MHz
  if (HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_2) != HAL_OK) {
    Error_Handler();
  }

  // HAL_RCC_ClockConfig has already restarted the tick at the new HCLK. The
  // board sets it up once more from its own rate and clock source, so the
  // 72 MHz tick rests on board.h (which asserts the rate equals the HAL's)
  // rather than on the HAL's defaults.
  (void)HAL_SYSTICK_Config(HAL_RCC_GetHCLKFreq() / BOARD_TICK_HZ);  // 71999 fits the 24-bit reload
  HAL_SYSTICK_CLKSourceConfig(SYSTICK_CLKSOURCE_HCLK);
  // HAL_SYSTICK_Config leaves the tick at the lowest priority.
  HAL_NVIC_SetPriority(SysTick_IRQn, 0u, 0u);
}

// Never inlined: a debugger (or the board simulator) must find the board
// stopped in Error_Handler itself, not in a copy of its loop in the caller.
extern "C" __attribute__((noinline)) void Error_Handler(void) {
  for (;;) {
  }
}
