#pragma once

/*
 * GPIO: pins of ports A to J with modes, pulls, speeds, alternate functions and levels, and the
 * sixteen external lines (EXTI) with their edge triggers and one callback per line.
 *
 * On the host a pin's level travels over the board wire: what the firmware drives goes to the
 * board, what the board drives comes back, and the level a pin reads resolves both with its
 * pull. An edge on an interrupt pin sets the line's pending flag and raises the line's interrupt,
 * which calls the callback in interrupt context: for the rising flag first, then for the falling
 * flag. Configuration and registration run in critical sections and may be called from any
 * thread; reads and writes from any context.
 */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A port's register block (opaque on the host). */
typedef struct GpioPort GpioPort;
extern GpioPort vexo_hal_gpio_port_a, vexo_hal_gpio_port_b, vexo_hal_gpio_port_c, vexo_hal_gpio_port_d,
    vexo_hal_gpio_port_e, vexo_hal_gpio_port_f, vexo_hal_gpio_port_g, vexo_hal_gpio_port_h, vexo_hal_gpio_port_i,
    vexo_hal_gpio_port_j;
#define GPIOA (&vexo_hal_gpio_port_a)
#define GPIOB (&vexo_hal_gpio_port_b)
#define GPIOC (&vexo_hal_gpio_port_c)
#define GPIOD (&vexo_hal_gpio_port_d)
#define GPIOE (&vexo_hal_gpio_port_e)
#define GPIOF (&vexo_hal_gpio_port_f)
#define GPIOG (&vexo_hal_gpio_port_g)
#define GPIOH (&vexo_hal_gpio_port_h)
#define GPIOI (&vexo_hal_gpio_port_i)
#define GPIOJ (&vexo_hal_gpio_port_j)

#define GPIO_PIN(n) ((uint16_t)(1u << (n)))

typedef struct {
    GpioPort* port;
    uint16_t pin; /* exactly one bit set */
} GpioPin;

typedef enum {
    GpioModeInput = 0,
    GpioModeOutputPushPull = 1,
    GpioModeOutputOpenDrain = 2,
    GpioModeAltFunctionPushPull = 3,
    GpioModeAltFunctionOpenDrain = 4,
    GpioModeAnalog = 5,
    GpioModeInterruptRise = 6,
    GpioModeInterruptFall = 7,
    GpioModeInterruptRiseFall = 8,
    GpioModeEventRise = 9,
    GpioModeEventFall = 10,
    GpioModeEventRiseFall = 11,
} GpioMode;

typedef enum {
    GpioPullNo = 0,
    GpioPullUp = 1,
    GpioPullDown = 2,
} GpioPull;

typedef enum {
    GpioSpeedLow = 0,
    GpioSpeedMedium = 1,
    GpioSpeedHigh = 2,
    GpioSpeedVeryHigh = 3,
} GpioSpeed;

/** The chip's alternate-function numbers under the functions this board uses. */
typedef enum {
    GpioAltFn0System = 0,
    GpioAltFn1TIM1 = 1,
    GpioAltFn2TIM3 = 2,
    GpioAltFn3TIM8 = 3,
    GpioAltFn4I2C1 = 4,
    GpioAltFn5SPI1 = 5,
    GpioAltFn6SPI3 = 6,
    GpioAltFn7USART1 = 7,
    GpioAltFn8UART4 = 8,
    GpioAltFn9FDCAN1 = 9,
    GpioAltFn10OTG_HS = 10,
    GpioAltFn11UCPD1 = 11,
    GpioAltFn12SDMMC1 = 12,
    GpioAltFn13SAI1 = 13,
    GpioAltFn14TIM2 = 14,
    GpioAltFn15EVENTOUT = 15,
    GpioAltFnUnused = 16,
} GpioAltFn;

/** Called in interrupt context for each pending edge of its line. */
typedef void (*GpioExtiCallback)(void* context);

/* Board pins. */
extern const GpioPin gpio_usart1_tx, gpio_usart1_rx, gpio_usart1_rts, gpio_usart1_cts;
extern const GpioPin gpio_usart2_tx, gpio_usart2_rx;
extern const GpioPin gpio_log_usart_tx, gpio_log_usart_rx;
extern const GpioPin gpio_917_rst, gpio_917_swo;
extern const GpioPin gpio_bq25798_irq;
extern const GpioPin gpio_sd_card_d0, gpio_sd_card_d1, gpio_sd_card_d2, gpio_sd_card_d3, gpio_sd_card_ck,
    gpio_sd_card_cmd;
extern const GpioPin gpio_usb_dm, gpio_usb_dp;
extern const GpioPin gpio_ucpd_cc1, gpio_ucpd_cc2;
extern const GpioPin gpio_back_display_spi_sdin, gpio_back_display_spi_sclk, gpio_back_display_cs,
    gpio_back_display_dc, gpio_back_display_fr, gpio_back_display_vcc_en;
extern const GpioPin gpio_i2c_scl, gpio_i2c_sda;
extern const GpioPin gpio_i2s_sck, gpio_i2s_fs, gpio_i2s_sd, gpio_audio_en;
extern const GpioPin gpio_front_display_power_en;
extern const GpioPin gpio_front_display_scan_sdi, gpio_front_display_scan_clk, gpio_front_display_scan_latch;
extern const GpioPin gpio_front_display_sdi_ospi_d0, gpio_front_display_le_ospi_d1,
    gpio_front_display_dclk_ospi_clk, gpio_front_display_gclk;

/** Configures a pin. A port other than A..J or a pin word without exactly one bit stops the
 * system. Interrupt and event modes make the pin an input routed to its external line with the
 * mode's triggers (the line's interrupt mask is left alone); other modes take the line away from
 * an interrupt, clearing its pending flags and triggers, when it was routed to this pin's port. */
void vexo_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn);
/** As vexo_hal_gpio_init_ex without an alternate function; alternate-function modes stop the
 * system. */
void vexo_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed);
/** No pull, low speed. */
void vexo_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode);

/** Sets (true) or resets the pin's output bit. */
void vexo_hal_gpio_write(const GpioPin* gpio, bool state);
/** The pin's input level. */
bool vexo_hal_gpio_read(const GpioPin* gpio);
/** The index of the pin's bit. */
uint8_t vexo_hal_gpio_get_pin_num(const GpioPin* gpio);

/** Stores the line's callback and enables the line's interrupt. Null arguments, or a line that
 * has a callback already (PB12 and PA12 share line 12), stop the system. Callbacks are never
 * removed. */
void vexo_hal_gpio_add_int_callback(const GpioPin* gpio, GpioExtiCallback callback, void* context);
/** Enables the line's interrupt again. */
void vexo_hal_gpio_enable_int_callback(const GpioPin* gpio);
/** Disables the line's interrupt and clears its pending rising and falling flags. */
void vexo_hal_gpio_disable_int_callback(const GpioPin* gpio);

#ifdef __cplusplus
}
#endif
