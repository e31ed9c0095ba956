// The board's pins.

#include "vexo_hal_gpio.h"

extern "C" {

// Linked by name from other files, as vexo_hal_i2c.cpp does with the I2C pair. A const at
// namespace scope is local to its file in C++ unless an earlier declaration makes it extern, so
// the header has to stay included above. No port and pin pair occurs twice, so setting up one
// entry leaves the others' pins alone.
const GpioPin gpio_usart1_tx = {GPIOB, GPIO_PIN(6)};
const GpioPin gpio_usart1_rx = {GPIOB, GPIO_PIN(7)};
const GpioPin gpio_usart1_rts = {GPIOB, GPIO_PIN(3)};
const GpioPin gpio_usart1_cts = {GPIOB, GPIO_PIN(4)};
const GpioPin gpio_usart2_tx = {GPIOA, GPIO_PIN(2)};
const GpioPin gpio_usart2_rx = {GPIOA, GPIO_PIN(3)};
const GpioPin gpio_log_usart_tx = {GPIOC, GPIO_PIN(3)};
const GpioPin gpio_log_usart_rx = {GPIOC, GPIO_PIN(2)};
const GpioPin gpio_917_rst = {GPIOA, GPIO_PIN(4)};
const GpioPin gpio_917_swo = {GPIOC, GPIO_PIN(7)};
const GpioPin gpio_bq25798_irq = {GPIOC, GPIO_PIN(6)};
const GpioPin gpio_sd_card_d0 = {GPIOC, GPIO_PIN(8)};
const GpioPin gpio_sd_card_d1 = {GPIOC, GPIO_PIN(9)};
const GpioPin gpio_sd_card_d2 = {GPIOC, GPIO_PIN(10)};
const GpioPin gpio_sd_card_d3 = {GPIOC, GPIO_PIN(11)};
const GpioPin gpio_sd_card_ck = {GPIOC, GPIO_PIN(12)};
// The command line is on port D while clock and data are on port C, so one port access cannot
// cover the whole card interface.
const GpioPin gpio_sd_card_cmd = {GPIOD, GPIO_PIN(2)};
const GpioPin gpio_usb_dm = {GPIOA, GPIO_PIN(11)};
const GpioPin gpio_usb_dp = {GPIOA, GPIO_PIN(12)};
const GpioPin gpio_ucpd_cc1 = {GPIOA, GPIO_PIN(15)};
const GpioPin gpio_ucpd_cc2 = {GPIOB, GPIO_PIN(15)};
const GpioPin gpio_back_display_spi_sdin = {GPIOA, GPIO_PIN(7)};
const GpioPin gpio_back_display_spi_sclk = {GPIOA, GPIO_PIN(5)};
const GpioPin gpio_back_display_cs = {GPIOA, GPIO_PIN(6)};
const GpioPin gpio_back_display_dc = {GPIOC, GPIO_PIN(4)};
const GpioPin gpio_back_display_fr = {GPIOC, GPIO_PIN(5)};
const GpioPin gpio_back_display_vcc_en = {GPIOC, GPIO_PIN(0)};
// The I2C handle switches this pair to open-drain alternate function 4 on acquire and to analog on
// release; moving a line means checking that function number too.
const GpioPin gpio_i2c_scl = {GPIOB, GPIO_PIN(8)};
const GpioPin gpio_i2c_sda = {GPIOB, GPIO_PIN(9)};
const GpioPin gpio_i2s_sck = {GPIOA, GPIO_PIN(8)};
const GpioPin gpio_i2s_fs = {GPIOA, GPIO_PIN(9)};
const GpioPin gpio_i2s_sd = {GPIOA, GPIO_PIN(10)};
const GpioPin gpio_audio_en = {GPIOH, GPIO_PIN(3)};
const GpioPin gpio_front_display_power_en = {GPIOB, GPIO_PIN(12)};
// Data, clock and latch of the scan chain sit on three different ports.
const GpioPin gpio_front_display_scan_sdi = {GPIOC, GPIO_PIN(1)};
const GpioPin gpio_front_display_scan_clk = {GPIOB, GPIO_PIN(13)};
const GpioPin gpio_front_display_scan_latch = {GPIOA, GPIO_PIN(1)};
const GpioPin gpio_front_display_sdi_ospi_d0 = {GPIOB, GPIO_PIN(1)};
const GpioPin gpio_front_display_le_ospi_d1 = {GPIOB, GPIO_PIN(0)};
const GpioPin gpio_front_display_dclk_ospi_clk = {GPIOB, GPIO_PIN(10)};
const GpioPin gpio_front_display_gclk = {GPIOB, GPIO_PIN(2)};

} // extern "C"
