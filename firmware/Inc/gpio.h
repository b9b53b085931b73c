// Port clocks and the sensor's interrupt line.
#pragma once

extern "C" void MX_GPIO_Init(void);
