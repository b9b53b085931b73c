// I2C1, the sensor bus: 100 kHz standard mode, 7-bit addressing, master only,
// on the remapped pins PB8 (SCL) and PB9 (SDA).
#include "i2c.h"

#include "hal_delay_us.h"
#include "main.h"

extern "C" {
I2C_HandleTypeDef hi2c1;
}

extern "C" void MX_I2C1_Init(void) {
  hi2c1.Instance = I2C1;
  hi2c1.Init.ClockSpeed = BOARD_I2C_HZ;
  hi2c1.Init.DutyCycle = I2C_DUTYCYCLE_2;
  hi2c1.Init.OwnAddress1 = 0u;
  hi2c1.Init.AddressingMode = I2C_ADDRESSINGMODE_7BIT;
  hi2c1.Init.DualAddressMode = I2C_DUALADDRESS_DISABLE;
  hi2c1.Init.OwnAddress2 = 0u;
  hi2c1.Init.GeneralCallMode = I2C_GENERALCALL_DISABLE;
  hi2c1.Init.NoStretchMode = I2C_NOSTRETCH_DISABLE;
  if (HAL_I2C_Init(&hi2c1) != HAL_OK) {
    Error_Handler();
  }
}

namespace {

constexpr uint16_t kScl = BOARD_I2C_SCL_Pin;
constexpr uint16_t kSda = BOARD_I2C_SDA_Pin;
// Half a bit at 100 kHz: SCL 5 us low, 5 us high.
constexpr uint32_t kHalfBitUs = 5u;
// A slave stopped in the middle of a byte lets go of SDA within nine clocks.
constexpr unsigned kBusClearClocks = 9u;

void bus_pins(uint32_t mode) {
  GPIO_InitTypeDef pins = {};
  pins.Pin = kScl | kSda;
  pins.Mode = mode;
  pins.Speed = GPIO_SPEED_FREQ_HIGH;
  HAL_GPIO_Init(BOARD_I2C_GPIO_Port, &pins);
}

bool reads_high(uint16_t pin) { return HAL_GPIO_ReadPin(BOARD_I2C_GPIO_Port, pin) == GPIO_PIN_SET; }

// Drives one line (open drain: "high" releases it) and waits half a bit.
void drive(uint16_t pin, GPIO_PinState level) {
  HAL_GPIO_WritePin(BOARD_I2C_GPIO_Port, pin, level);
  hal::delay_us(kHalfBitUs);
}

// Drives one line and checks in IDR that the wire followed.
bool drive_checked(uint16_t pin, GPIO_PinState level) {
  drive(pin, level);
  return HAL_GPIO_ReadPin(BOARD_I2C_GPIO_Port, pin) == level;
}

}  // namespace

extern "C" void HAL_I2C_MspInit(I2C_HandleTypeDef* i2cHandle) {
  if (i2cHandle->Instance != I2C1) {
    return;
  }
  // Port B and AFIO clocks are already on (MX_GPIO_Init, HAL_MspInit).
  // I2C1 moves from PB6/PB7 to PB8/PB9 before the pins become its outputs,
  // so they are never alternate-function outputs with no peripheral behind
  // them. The rest of MAPR stays as it is. SWJ_CFG is write-only and reads
  // back undefined, so the write restates the board's debug port setting
  // instead of echoing what was read.
  modify_bits(AFIO->MAPR, AFIO_MAPR_SWJ_CFG, BOARD_SWJ_CFG | AFIO_MAPR_I2C1_REMAP);
  bus_pins(GPIO_MODE_AF_OD);
  __HAL_RCC_I2C1_CLK_ENABLE();
}

// Called by the HAL with I2C1 in reset when the bus is held or a transfer
// timed out. Every wait is a fixed number of half bits.
extern "C" HAL_StatusTypeDef HAL_I2C_MspBusClear(I2C_HandleTypeDef* i2cHandle) {
  if (i2cHandle->Instance != I2C1) {
    return HAL_ERROR;
  }
  // Output latches released before the pins become outputs: no glitch low.
  HAL_GPIO_WritePin(BOARD_I2C_GPIO_Port, kScl | kSda, GPIO_PIN_SET);
  bus_pins(GPIO_MODE_OUTPUT_OD);
  hal::delay_us(kHalfBitUs);

  // Bus clear: clock until the slave lets go of SDA, then a STOP.
  for (unsigned i = 0; i < kBusClearClocks && !reads_high(kSda); ++i) {
    drive(kScl, GPIO_PIN_RESET);
    drive(kScl, GPIO_PIN_SET);
  }
  drive(kScl, GPIO_PIN_RESET);
  drive(kSda, GPIO_PIN_RESET);
  drive(kScl, GPIO_PIN_SET);
  drive(kSda, GPIO_PIN_SET);

  // Errata (I2C analog filter may hold BUSY): both lines high, then SDA
  // low, SCL low, SCL high, SDA high, each checked on the pin. The real
  // transitions let the filters follow the pins again; the HAL's SWRST
  // after this hook then clears BUSY.
  bool ok = reads_high(kScl) && reads_high(kSda);
  ok = ok && drive_checked(kSda, GPIO_PIN_RESET);
  ok = ok && drive_checked(kScl, GPIO_PIN_RESET);
  ok = ok && drive_checked(kScl, GPIO_PIN_SET);
  ok = ok && drive_checked(kSda, GPIO_PIN_SET);
  // Whatever happened, the lines are released and the pins go back to I2C1.
  HAL_GPIO_WritePin(BOARD_I2C_GPIO_Port, kScl | kSda, GPIO_PIN_SET);
  bus_pins(GPIO_MODE_AF_OD);
  return ok ? HAL_OK : HAL_ERROR;
}
